# The window, the web view with the app's URI scheme, the bridge transport, file drops and dialogs.
target_sources(korvex_platform_gtk PRIVATE shell.cpp desktop.cpp web_view.cpp)
target_link_libraries(korvex_platform_gtk PUBLIC PkgConfig::WEBKIT nlohmann_json::nlohmann_json korvex_platform_core
    korvex_web_assets korvex_shell_threads PRIVATE korvex_dirs)
