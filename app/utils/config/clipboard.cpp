#include "app/utils/config/clipboard.h"

#include "platform/shell.h"

namespace utils {

Status CopyToClipboard(platform::Shell* shell, const std::string& text) {
    if (shell == nullptr) return {};
    if (auto written = shell->ClipboardSetText(text); !written)
        return Fail("复制到剪贴板失败：" + written.error());
    return {};
}

}  // namespace utils
