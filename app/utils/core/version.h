#pragma once

#include <string>

// Fixed texts compiled into the program: what the window title, the About page, the session summary
// and the update check say about this build.
namespace utils {

inline constexpr const char* kAppVersion = "2.9.1";
inline constexpr const char* kReleaseStamp = "20260930";
inline constexpr const char* kShortProductName = "Korvex";
inline constexpr const char* kAppTitle = "KVX图床外链-Korvex专业的外贸图床";

// "<title> v<version>": the window title, the tray tooltip and what a second copy looks for.
inline std::string FormattedAppTitle() {
    return std::string(kAppTitle) + " v" + kAppVersion;
}

}  // namespace utils
