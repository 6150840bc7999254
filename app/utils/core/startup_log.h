#pragma once

#include <cstdio>
#include <ctime>
#include <string>

namespace utils {

// The standard log before the log file exists: standard error, "YYYY/MM/DD hh:mm:ss " first.
inline void StartupLog(const std::string& message) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);  // the C runtime's thread-safe form (no localtime_r there)
#else
    localtime_r(&now, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
}

}  // namespace utils
