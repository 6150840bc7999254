#include "app/utils/config/semver.h"

#include <charconv>
#include <string>
#include <vector>

#include "app/utils/core/encoding.h"

namespace utils {
namespace {

std::vector<std::string_view> firstThreeParts(std::string_view text) {
    std::vector<std::string_view> parts;
    while (parts.size() < 3) {
        const size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> decimal(std::string_view part) {
    if (part.starts_with('+')) {
        part.remove_prefix(1);
        if (part.starts_with('-')) return std::nullopt;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SemVer> parseSemVerTriple(std::string_view text) {
    // The letter is removed before trimming, so " v1.0.0" keeps it and is no version.
    if (text.starts_with('v')) text.remove_prefix(1);
    if (text.starts_with('V')) text.remove_prefix(1);
    text = trimSpace(text);
    if (text.empty()) return std::nullopt;
    std::vector<std::string_view> parts = firstThreeParts(text);
    for (size_t i = 1; i < parts.size(); ++i) {
        parts[i] = parts[i].substr(0, parts[i].find_first_of("-+"));
    }
    int64_t numbers[3] = {0, 0, 0};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = trimSpace(parts[i]);
        if (part.empty()) {
            if (i == 0) return std::nullopt;
            continue;
        }
        const std::optional<int64_t> n = decimal(part);
        if (!n) return std::nullopt;
        numbers[i] = *n;
    }
    return SemVer{numbers[0], numbers[1], numbers[2]};
}

int CompareSemVer(std::string_view a, std::string_view b) {
    const std::optional<SemVer> x = parseSemVerTriple(a);
    const std::optional<SemVer> y = parseSemVerTriple(b);
    if (!x || !y) return 0;
    return *x > *y ? 1 : *x < *y ? -1 : 0;
}

}  // namespace utils
