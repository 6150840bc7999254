# KORVEX_VERSION: the client's own release number (app/utils/core/version.h), which the packages carry.
file(STRINGS ${CMAKE_SOURCE_DIR}/app/utils/core/version.h KORVEX_VERSION_LINE REGEX "kAppVersion = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" KORVEX_VERSION "${KORVEX_VERSION_LINE}")
