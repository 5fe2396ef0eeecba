# Windows (cross-built with cmake/mingw-w64.cmake): GLFW and Dear ImGui compiled from the upstream
# sources that `scripts/setup.sh windows` unpacked, GoogleTest from Debian's googletest
# sources, and nlohmann/json's headers from the build machine (header-only, platform-free).
set(CORVANE_WINDOWS_DEPS "${PROJECT_SOURCE_DIR}/.deps/windows" CACHE PATH
    "Unpacked upstream sources of GLFW and Dear ImGui for the Windows build")
set(glfw_dir "${CORVANE_WINDOWS_DEPS}/glfw-3.4")
set(imgui_dir "${CORVANE_WINDOWS_DEPS}/imgui-1.92.2b")
foreach(dir "${glfw_dir}" "${imgui_dir}")
    if(NOT EXISTS "${dir}/.complete")
        message(FATAL_ERROR "Missing ${dir}: run `scripts/setup.sh windows` (or make windows), or point "
            "CORVANE_WINDOWS_DEPS at a folder that holds glfw-3.4 and imgui-1.92.2b.")
    endif()
endforeach()

# Run the tests and tools under Wine: ctest, test discovery and the build's own tool runs.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine.sh;exec;${CMAKE_BINARY_DIR}/wine")
endif()

find_package(OpenGL REQUIRED)

# [SECTION] nlohmann/json: the build machine's headers, alone on the include path (the rest of
# /usr/include belongs to the build machine's C library).
set(json_include "${CMAKE_BINARY_DIR}/host_headers")
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "Missing /usr/include/nlohmann: install nlohmann-json3-dev (scripts/setup.sh).")
endif()
file(MAKE_DIRECTORY "${json_include}")
file(CREATE_LINK /usr/include/nlohmann "${json_include}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${json_include}")

# [SECTION] GLFW
set(GLFW_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(GLFW_BUILD_DOCS OFF CACHE BOOL "" FORCE)
set(GLFW_INSTALL OFF CACHE BOOL "" FORCE)
add_subdirectory("${glfw_dir}" "${CMAKE_BINARY_DIR}/third_party/glfw" EXCLUDE_FROM_ALL SYSTEM)
target_compile_options(glfw PRIVATE -w)
add_library(corvane_glfw INTERFACE)
target_link_libraries(corvane_glfw INTERFACE glfw)

# [SECTION] Dear ImGui with its GLFW and OpenGL 3 back ends; its own stb copies are compiled in.
add_library(imgui STATIC
    "${imgui_dir}/imgui.cpp"
    "${imgui_dir}/imgui_draw.cpp"
    "${imgui_dir}/imgui_tables.cpp"
    "${imgui_dir}/imgui_widgets.cpp"
    "${imgui_dir}/backends/imgui_impl_glfw.cpp"
    "${imgui_dir}/backends/imgui_impl_opengl3.cpp")
target_include_directories(imgui SYSTEM PUBLIC "${imgui_dir}" "${imgui_dir}/backends")
target_link_libraries(imgui PUBLIC corvane_glfw OpenGL::GL)
target_compile_options(imgui PRIVATE -w)
