# korvex_embed_file(<file> <header> <name>)
# Writes a header that holds the file's bytes as `inline constexpr std::string_view <name>`, so the
# program never reads it from disk. Re-run when the file changes.
function(korvex_embed_file file header name)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR size "${length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
    # Split the literal into lines of 32 bytes (adjacent literals are joined by the compiler).
    string(REGEX REPLACE "((\\\\x[0-9a-f][0-9a-f]){32})" "\\1\"\n    \"" body "${escaped}")
    file(CONFIGURE OUTPUT ${header} CONTENT "#pragma once
// Generated from ${file}; do not edit.
#include <string_view>
inline constexpr std::string_view ${name}{
    \"${body}\",
    ${size}};
")
endfunction()
