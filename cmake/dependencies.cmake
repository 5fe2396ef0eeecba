# Dependencies: Debian 12 packages found the usual way, plus the libraries that scripts/setup.sh
# unpacked from Debian unstable into .deps/root.
set(CORVANE_DEPS_ROOT "${PROJECT_SOURCE_DIR}/.deps/root" CACHE PATH "Unpacked unstable packages")
set(deps_include "${CORVANE_DEPS_ROOT}/usr/include")
file(GLOB deps_libdir LIST_DIRECTORIES true "${CORVANE_DEPS_ROOT}/usr/lib/*-linux-gnu")
if(NOT EXISTS "${deps_include}/miniaudio.h" OR NOT deps_libdir)
    message(FATAL_ERROR "Missing ${CORVANE_DEPS_ROOT}: run scripts/setup.sh (or make setup) first.")
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3>=3.3)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
if(NOT WIN32)
    # sd-bus, for the tray icon on the D-Bus session bus.
    pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
    # Xlib, for what GLFW leaves out: withdrawing a minimised window, waiting on the connection.
    # (GLFW's native header also wants the XRandR headers: libxrandr-dev.)
    pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
endif()

# miniaudio: one header; the implementation is compiled once in audio/miniaudio_impl.c. The backend
# switches change the layout of ma_context, so every user sees the same definitions.
add_library(miniaudio_headers INTERFACE)
target_include_directories(miniaudio_headers SYSTEM INTERFACE "${deps_include}")
target_compile_definitions(miniaudio_headers INTERFACE
    MA_ENABLE_ONLY_SPECIFIC_BACKENDS MA_ENABLE_PULSEAUDIO MA_ENABLE_JACK MA_ENABLE_NULL
    MA_NO_ENGINE MA_NO_NODE_GRAPH MA_NO_RESOURCE_MANAGER MA_NO_GENERATION)

# RNNoise 0.2 with its default model built in.
add_library(rnnoise STATIC IMPORTED GLOBAL)
set_target_properties(rnnoise PROPERTIES IMPORTED_LOCATION "${deps_libdir}/librnnoise.a")
target_include_directories(rnnoise SYSTEM INTERFACE "${deps_include}")
target_link_libraries(rnnoise INTERFACE m)

# Dear ImGui: the unstable static library, its stb implementations and our own build of the GLFW
# and OpenGL 3 back ends (the archive's copies were built for a newer GLFW and are never linked).
add_library(imgui_archive STATIC IMPORTED GLOBAL)
set_target_properties(imgui_archive PROPERTIES IMPORTED_LOCATION "${deps_libdir}/libimgui.a")
target_include_directories(imgui_archive SYSTEM INTERFACE "${deps_include}/imgui" "${deps_include}/imgui/backends")
set(imgui_backend_src "${CORVANE_DEPS_ROOT}/usr/share/doc/libimgui-dev/examples/backends")
add_library(imgui_backends OBJECT
    "${imgui_backend_src}/imgui_impl_glfw.cpp"
    "${imgui_backend_src}/imgui_impl_opengl3.cpp")
target_link_libraries(imgui_backends PUBLIC imgui_archive PkgConfig::GLFW OpenGL::GL)
target_compile_options(imgui_backends PRIVATE -w)
