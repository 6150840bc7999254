#pragma once

#include <expected>
#include <mutex>
#include <optional>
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

// The desktop shells' answers given ahead of time (test builds: a WebDriver session cannot reach a
// native dialog), each taken by the next dialog of its kind instead of a chooser. Thread-safe.
class ScriptedDialogs {
  public:
    std::expected<void, std::string> Script(const std::string& kind, const nlohmann::json& value);
    // The answer for the next files (or folder) dialog, if one was given.
    std::optional<std::vector<std::string>> Take(bool folder);

  private:
    std::mutex mu_;
    std::optional<std::vector<std::string>> files_;   // guarded by mu_
    std::optional<std::vector<std::string>> folder_;  // guarded by mu_
};

}  // namespace platform
