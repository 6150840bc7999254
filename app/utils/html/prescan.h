#pragma once

#include <string_view>

#include "app/utils/core/error.h"

// The parser builds the whole tree of a page, frees it recursively, scans the open elements once per
// tag and copies unclosed formatting elements again and again: a pasted page nested deeply enough
// overflows the stack, and a few hundred kilobytes of the right markup take minutes. A single pass
// over the text bounds what the parser will do before it runs.
namespace utils {

// Fails with the user's text of the first limit the page passes (size, nesting depth, attributes of
// one tag, copies of unclosed formatting elements). The depth it finds is never below the parser's.
Status CheckHtmlImportLimits(std::string_view html);

}  // namespace utils
