#include "app/utils/core/loose.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace utils {

int64_t ClampToInt64(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

namespace {

int64_t leadingInteger(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
    int64_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        const int d = s[i] - '0';
        if (n > (std::numeric_limits<int64_t>::max() - d) / 10) {
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        n = n * 10 + d;
    }
    return negative ? -n : n;
}

}  // namespace

int64_t toInt64(const json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) return ClampToInt64(value.get<double>());
    if (value.is_string()) return leadingInteger(value.get_ref<const std::string&>());
    return 0;
}

bool toBool(const json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        if (s == "1") return true;
        if (s.size() != 4) return false;
        std::string lower;
        for (char c : s)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower == "true";
    }
    return false;
}

std::string FormatFloat(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, end);
    const size_t e = sci.find('e');
    const int exponent = std::stoi(sci.substr(e + 1));
    if (exponent < -4 || exponent >= 6) return sci;
    auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return {buf, fend};
}

std::string looseText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_number()) return FormatFloat(value.get<double>());
    return value.dump();
}

std::string looseText(const json* value) {
    return value ? looseText(*value) : std::string();
}

}  // namespace utils
