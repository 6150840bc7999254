#pragma once

#include <string>

#include "app/utils/core/error.h"

namespace platform {
class Shell;
}

namespace utils {

// Puts a text the user asked to copy on the clipboard. A refused write fails with
// "复制到剪贴板失败：<reason>", so that nothing reports as copied a text the clipboard does not hold;
// without a shell (before start-up, or with no window) nothing is copied and that is no failure.
Status CopyToClipboard(platform::Shell* shell, const std::string& text);

}  // namespace utils
