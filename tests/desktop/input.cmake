# Clipboard, global hotkey, tray, notifications and the browser opener of the desktop build, each on
# the virtual display and session bus of with-display. The tests that need a GTK main loop link
# input_session.cpp, which runs one on a thread of the test program.
pkg_check_modules(INPUT_TEST_X11 REQUIRED IMPORTED_TARGET x11)

korvex_desktop_test(input_clipboard_test TIMEOUT 60
    SOURCES input_clipboard_test.cpp input_session.cpp input_support.cpp
    LIBS korvex_platform_gtk PkgConfig::INPUT_TEST_X11)
korvex_desktop_test(input_hotkey_test TIMEOUT 60
    SOURCES input_hotkey_test.cpp input_support.cpp
    LIBS korvex_platform_gtk PkgConfig::INPUT_TEST_X11)
korvex_desktop_test(input_tray_test TIMEOUT 60
    SOURCES input_tray_test.cpp input_session.cpp input_support.cpp
    LIBS korvex_platform_gtk)
target_compile_definitions(input_tray_test PRIVATE KORVEX_APP_ICON="${CMAKE_SOURCE_DIR}/packaging/icons/korvex.ico")
korvex_desktop_test(input_notifier_test TIMEOUT 60
    SOURCES input_notifier_test.cpp input_session.cpp input_support.cpp
    LIBS korvex_platform_gtk)
korvex_desktop_test(input_browser_test TIMEOUT 60
    SOURCES input_browser_test.cpp
    LIBS korvex_platform_gtk)

# Wayland sessions: compositors, the desktop portal and the tests' GlobalShortcuts backend, started by
# the tests on a session bus of their own (with-session-bus), outside any X display.
pkg_check_modules(WAYLAND_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(korvex-test-shortcuts-backend shortcuts_backend.cpp)
target_link_libraries(korvex-test-shortcuts-backend PRIVATE PkgConfig::WAYLAND_TEST_GIO)
add_library(korvex_wayland_testsupport STATIC wayland_support.cpp input_support.cpp)
target_link_libraries(korvex_wayland_testsupport PUBLIC korvex_testsupport PkgConfig::WAYLAND_TEST_GIO)
target_compile_definitions(korvex_wayland_testsupport PRIVATE
    KORVEX_SHORTCUTS_BACKEND="$<TARGET_FILE:korvex-test-shortcuts-backend>")
add_dependencies(korvex_wayland_testsupport korvex-test-shortcuts-backend)
korvex_test(wayland_input_test LABEL desktop TIMEOUT 60
    WRAPPER ${CMAKE_CURRENT_LIST_DIR}/with-session-bus
    SOURCES wayland_input_test.cpp
    LIBS korvex_wayland_testsupport korvex_platform_gtk korvex_cli_process korvex_devsite korvex_site
         korvex_utils_imaging PkgConfig::HTTPLIB)
