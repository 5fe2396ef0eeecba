# Linux: Debian 12 packages found the usual way, plus the libraries that scripts/setup.sh unpacked
# from Debian unstable into .deps/root.
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3>=3.3)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
# sd-bus, for the tray icon on the D-Bus session bus.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# Xlib, for what GLFW leaves out: withdrawing a minimised window, waiting on the connection.
# (GLFW's native header also wants the XRandR headers: libxrandr-dev.)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_library(corvane_glfw INTERFACE)
target_link_libraries(corvane_glfw INTERFACE PkgConfig::GLFW)

# Dear ImGui: the unstable static library, its stb implementations and our own build of the GLFW
# and OpenGL 3 back ends (the archive's copies were built for a newer GLFW and are never linked).
add_library(imgui_archive STATIC IMPORTED GLOBAL)
set_target_properties(imgui_archive PROPERTIES IMPORTED_LOCATION "${deps_libdir}/libimgui.a")
target_include_directories(imgui_archive SYSTEM INTERFACE "${deps_include}/imgui" "${deps_include}/imgui/backends")
set(imgui_backend_src "${CORVANE_DEPS_ROOT}/usr/share/doc/libimgui-dev/examples/backends")
add_library(imgui_backends OBJECT
    "${imgui_backend_src}/imgui_impl_glfw.cpp"
    "${imgui_backend_src}/imgui_impl_opengl3.cpp")
target_link_libraries(imgui_backends PUBLIC imgui_archive corvane_glfw OpenGL::GL)
target_compile_options(imgui_backends PRIVATE -w)
