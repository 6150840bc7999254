#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Release numbers as the update check compares them: major.minor.patch with an optional leading "v".
namespace utils {

struct SemVer {
    int64_t Major = 0;
    int64_t Minor = 0;
    int64_t Patch = 0;

    friend auto operator<=>(const SemVer&, const SemVer&) = default;
};

// Only the first three dot-separated parts count; a pre-release or build suffix is cut from the
// second and third, missing or empty ones read as 0. Anything else that is not a decimal integer
// makes the text no version (nullopt).
std::optional<SemVer> parseSemVerTriple(std::string_view text);

// 1 when a is newer, -1 when older, 0 when equal or when either side is no version.
int CompareSemVer(std::string_view a, std::string_view b);

}  // namespace utils
