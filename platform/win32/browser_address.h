#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform::win32 {

// The address as handed to the browser: only http:// and https:// (any case) pass. Bytes that an
// address never holds literally (controls, blanks, quotes, angle brackets, backslashes, non-ASCII)
// are percent-escaped, so that the address stays one argument of the browser's command line.
std::expected<std::wstring, std::string> BrowserAddress(std::string_view url);

}  // namespace platform::win32
