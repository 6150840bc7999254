# Clipboard (GTK on X11, data-control on Wayland), global hotkey (Xlib on X11, the desktop portal's
# GlobalShortcuts on Wayland), tray (StatusNotifierItem), notifications (libnotify) and the browser
# opener (GIO).
target_sources(korvex_platform_gtk PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hotkey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portal_shortcut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/notifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/browser.cpp
)
target_link_libraries(korvex_platform_gtk PRIVATE PkgConfig::X11 korvex_wayland_selection PkgConfig::APPINDICATOR PkgConfig::LIBNOTIFY)
