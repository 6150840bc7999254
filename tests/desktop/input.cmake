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
