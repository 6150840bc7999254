#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// A dialog answer given ahead of time, as the harness and the test builds script the user's pick:
// kind "files" takes a list of paths, "folder" one path; "" (or an empty list, or null) is a cancel.
struct DialogAnswer {
    bool folder = false;
    std::vector<std::string> paths;  // empty: cancelled
};

// Other kinds and values of the wrong type are refused with a short text.
std::expected<DialogAnswer, std::string> ParseDialogAnswer(const std::string& kind,
                                                           const nlohmann::json& value);

}  // namespace platform
