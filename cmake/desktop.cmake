# korvex-desktop: the client itself, the application object on the GTK + WebKitGTK platform.

# The platform's objects are linked whole, so that the core libraries that call it (the log's desktop
# notices in korvex_utils) find it wherever the linker places them.
add_executable(korvex-desktop main.cpp $<TARGET_OBJECTS:korvex_platform_gtk>)
target_link_libraries(korvex-desktop PRIVATE korvex_app korvex_bridge korvex_platform_gtk korvex_platform_core)
if(KORVEX_AUTOMATION)
    # Test builds: --automation lets WebKitWebDriver drive the window, --site-url picks the site.
    target_compile_definitions(korvex-desktop PRIVATE KORVEX_AUTOMATION=1)
endif()
