/*
 * Turns a scripted JSON value into a DialogAnswer: the kind picks the expected shape, and a
 * mismatch returns an error text.
 */
#include "platform/dialog_answer.h"

namespace platform {
namespace {

// Shared by both kinds, so "" also cancels a files answer and [] a folder one.
bool isCancel(const nlohmann::json& value) {
    return value.is_null() || (value.is_string() && value.get<std::string>().empty()) ||
           (value.is_array() && value.empty());
}

}  // namespace

std::expected<DialogAnswer, std::string> ParseDialogAnswer(const std::string& kind,
                                                           const nlohmann::json& value) {
    if (kind == "files") {
        DialogAnswer answer;
        // Must precede the array check, which would refuse null and "".
        if (isCancel(value)) return answer;
        if (!value.is_array()) return std::unexpected("files: expected a list of paths");
        for (const auto& p : value) {
            // One non-string element discards the paths already collected; ["/a", ""] passes with
            // two paths.
            if (!p.is_string()) return std::unexpected("files: expected a list of paths");
            answer.paths.push_back(p.get<std::string>());
        }
        return answer;
    }
    if (kind == "folder") {
        // Set before the cancel test, so a cancelled answer still says folder.
        DialogAnswer answer{.folder = true, .paths = {}};
        if (isCancel(value)) return answer;
        if (!value.is_string()) return std::unexpected("folder: expected a path");
        answer.paths.push_back(value.get<std::string>());
        return answer;
    }
    return std::unexpected("unknown dialog kind: " + kind);
}

}  // namespace platform
