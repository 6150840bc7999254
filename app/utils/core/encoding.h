#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/utils/core/error.h"

namespace utils {

// Escapes a query component: letters, digits and -_.~ stay, a space becomes "+", every other byte
// becomes %XX (upper-case hex).
std::string QueryEscape(std::string_view text);

// "k1=v1&k2=v2" with keys in ascending byte order (the map's order), both sides escaped.
std::string EncodeForm(const std::map<std::string, std::string>& fields);

// Standard alphabet with padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);

// The text without leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view text);

}  // namespace utils
