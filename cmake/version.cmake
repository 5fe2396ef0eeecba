# The one version, project(... VERSION) in CMakeLists.txt, as a header the programs include.
# debian/changelog repeats it, and the package build stops when the two differ.
configure_file("${CMAKE_CURRENT_LIST_DIR}/corvane_version.h.in" "${PROJECT_BINARY_DIR}/generated/corvane_version.h" @ONLY)
add_library(corvane_version INTERFACE)
target_include_directories(corvane_version INTERFACE "${PROJECT_BINARY_DIR}/generated")
