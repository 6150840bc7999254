# The window, the web view with the app's URI scheme, the bridge transport, file drops and dialogs.
target_sources(korvex_platform_gtk PRIVATE shell.cpp desktop.cpp web_view.cpp
    ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp)
target_link_libraries(korvex_platform_gtk PUBLIC PkgConfig::WEBKIT nlohmann_json::nlohmann_json korvex_platform_core)

# The web UI is built by Vite into the build tree (so that several build trees never write the same
# output) and compiled into the executable: nothing of it is read from disk at run time.
find_program(KORVEX_NPM npm REQUIRED)
find_program(KORVEX_NODE node REQUIRED)
set(KORVEX_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(KORVEX_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend-dist)
file(GLOB_RECURSE KORVEX_FRONTEND_SOURCES CONFIGURE_DEPENDS ${KORVEX_FRONTEND_DIR}/src/*)
list(FILTER KORVEX_FRONTEND_SOURCES EXCLUDE REGEX "/__tests__/")
add_custom_command(
    OUTPUT ${KORVEX_FRONTEND_DIST}/index.html
    COMMAND ${KORVEX_NPM} run --silent build -- --outDir ${KORVEX_FRONTEND_DIST} --emptyOutDir --logLevel warn
    WORKING_DIRECTORY ${KORVEX_FRONTEND_DIR}
    DEPENDS ${KORVEX_FRONTEND_SOURCES}
            ${KORVEX_FRONTEND_DIR}/index.html
            ${KORVEX_FRONTEND_DIR}/package.json
            ${KORVEX_FRONTEND_DIR}/package-lock.json
            ${KORVEX_FRONTEND_DIR}/vite.config.ts
            ${KORVEX_FRONTEND_DIR}/tsconfig.json
    COMMENT "Building the web UI"
    VERBATIM)
add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp
    COMMAND ${KORVEX_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.mjs ${KORVEX_FRONTEND_DIST}
            ${CMAKE_CURRENT_SOURCE_DIR}/bridge.js ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp
    DEPENDS ${KORVEX_FRONTEND_DIST}/index.html
            ${CMAKE_CURRENT_SOURCE_DIR}/embed_assets.mjs
            ${CMAKE_CURRENT_SOURCE_DIR}/bridge.js
    COMMENT "Embedding the web UI"
    VERBATIM)
# The files are one long string literal each.
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_assets.cpp
    PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
