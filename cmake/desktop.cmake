# The desktop programs.
if(WIN32)
    # korvex-desktop.exe: the window program itself (no launcher: the system's own libraries load in
    # milliseconds and the WebView2 runtime only once the window needs it), a GUI program.
    # Its resources: the icon, the manifest (Windows 10/11, per-monitor DPI awareness v2, the themed
    # common controls, no elevation) and the version, the client's own.
    enable_language(RC)
    include(${CMAKE_SOURCE_DIR}/cmake/version.cmake)
    set(KORVEX_FILE_VERSION ${KORVEX_VERSION}.0)
    string(REPLACE "." "," KORVEX_FILE_VERSION_COMMAS ${KORVEX_FILE_VERSION})
    set(KORVEX_ICON ${CMAKE_SOURCE_DIR}/packaging/icons/korvex.ico)
    set(KORVEX_MANIFEST ${CMAKE_BINARY_DIR}/generated/korvex-desktop.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/platform/win32/korvex-desktop.manifest ${KORVEX_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/platform/win32/korvex-desktop.rc.in
                   ${CMAKE_BINARY_DIR}/generated/korvex-desktop.rc @ONLY)
    add_executable(korvex-desktop WIN32 main.cpp ${CMAKE_BINARY_DIR}/generated/korvex-desktop.rc
                   $<TARGET_OBJECTS:korvex_platform_win32> $<TARGET_OBJECTS:korvex_platform_win32_window>)
    target_link_libraries(korvex-desktop PRIVATE korvex_app korvex_bridge korvex_platform_win32_window
        korvex_platform_win32 korvex_platform_core)
    if(KORVEX_AUTOMATION)
        target_compile_definitions(korvex-desktop PRIVATE KORVEX_AUTOMATION=1)
    endif()
    return()
endif()

# korvex-desktop: the launcher people start (libc and the single-instance lock only), and the window
# program it execs once this copy may run: the application object on the GTK + WebKitGTK platform, in
# libexec/korvex-desktop/ (in the build tree as when installed, so the launcher finds it the same way).

# The platform's objects are linked whole, so that the core libraries that call it (the log's desktop
# notices in korvex_utils_config) find it wherever the linker places them.
add_executable(korvex-desktop-window main.cpp $<TARGET_OBJECTS:korvex_platform_gtk>)
target_link_libraries(korvex-desktop-window PRIVATE korvex_app korvex_bridge korvex_platform_gtk
    korvex_platform_core)
# Same file name as the launcher: the process keeps the name people know across the exec.
set_target_properties(korvex-desktop-window PROPERTIES OUTPUT_NAME korvex-desktop
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/libexec/korvex-desktop)
if(KORVEX_AUTOMATION)
    # Test builds: --automation lets WebKitWebDriver drive the window, --site-url picks the site.
    target_compile_definitions(korvex-desktop-window PRIVATE KORVEX_AUTOMATION=1)
endif()

add_executable(korvex-desktop launcher.cpp)
target_link_libraries(korvex-desktop PRIVATE korvex_instance korvex_dirs)
target_link_options(korvex-desktop PRIVATE -Wl,--as-needed)
add_dependencies(korvex-desktop korvex-desktop-window)
