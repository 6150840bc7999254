#pragma once

#include <cstdint>
#include <string>

#include "app/utils/core/json.h"

// Loose readings of generic JSON values, shared by every parser of a reply that the site does not
// type strictly.
namespace utils {

// number -> fraction dropped toward zero (clamped to int64); string -> the leading decimal integer
// after optional white space and sign (0 if none); anything else -> 0.
int64_t toInt64(const json& value);

// bool -> itself; number -> not 0; string -> "1" or "true" in any case; anything else -> false.
bool toBool(const json& value);

// string -> itself; absent or null -> ""; bool -> "true"/"false"; number -> FormatFloat of its
// double value; object or list -> compact JSON.
std::string looseText(const json& value);
// The same for an object member that may be missing.
std::string looseText(const json* value);

// The shortest text that reads back as the same double, in exponent form when the decimal exponent
// is below -4 or at least 6: 12 -> "12", 1234567 -> "1.234567e+06", 1e-06 -> "1e-06".
std::string FormatFloat(double value);

// A double converted to int64 with the fraction dropped; out-of-range values clamp, NaN gives 0.
int64_t ClampToInt64(double value);

}  // namespace utils
