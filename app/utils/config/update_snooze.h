#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

// "Remind me in seven days" for an update notice: one snooze at a time, kept in the data directory
// across restarts.
namespace utils {

inline constexpr int64_t kSnoozeSeconds = 7 * 24 * 3600;

struct UpdateSnooze {
    std::string SnoozedVersion;  // "snoozed_version"
    int64_t SnoozeUntil = 0;     // "snooze_until" (Unix seconds)
};
ordered_json ToJSON(const UpdateSnooze& s);
Status FromJSON(const json& value, UpdateSnooze& s);

// DataDir() + "/update_snooze.json".
std::string UpdateSnoozeFile();

// A missing file is no snooze (empty version, 0); an unreadable or malformed file is an error.
Result<UpdateSnooze> LoadUpdateSnooze();
// Replaces the file whole (compact JSON, mode 0600; the data directory is made first, mode 0700).
Status SaveUpdateSnooze(std::string_view version, int64_t until);
Status SetUpdateSnoozeFor7Days(std::string_view version);
// Whether a snooze covers `version`: it has not run out and its version is the same or newer. A
// broken file counts as no snooze.
bool IsUpdateSnoozed(std::string_view version);

}  // namespace utils
