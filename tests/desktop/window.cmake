# The window, the web view and the desktop executable, driven end to end through WebKitWebDriver. The
# client under test must be built with automation (the dev preset turns it on).
add_library(korvex_webdriver STATIC webdriver.cpp)
target_link_libraries(korvex_webdriver PUBLIC nlohmann_json::nlohmann_json PRIVATE CURL::libcurl korvex_utils_core)
# Launching the desktop client and reaching its bridge: shared by the suites that drive it.
add_library(korvex_desktop_support STATIC desktop_support.cpp)
target_link_libraries(korvex_desktop_support PUBLIC korvex_webdriver)

if(KORVEX_AUTOMATION)
    korvex_desktop_test(window_test TIMEOUT 120
        SOURCES window_test.cpp input_session.cpp input_support.cpp
        LIBS korvex_desktop_support korvex_webdriver korvex_devsite korvex_utils_imaging korvex_platform_gtk)
    target_compile_definitions(window_test PRIVATE KORVEX_DESKTOP="$<TARGET_FILE:korvex-desktop>")
    add_dependencies(window_test korvex-desktop)
endif()
