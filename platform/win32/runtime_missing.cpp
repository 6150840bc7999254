#include "platform/win32/runtime_missing.h"

#include <cctype>

#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

bool english(std::string lang) {
    for (char& c : lang)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t start = lang.find_first_not_of(" \t\r\n");
    return start != std::string::npos && lang.compare(start, 2, "en") == 0;
}

}  // namespace

bool AskForRuntime(HWND owner, const std::string& lang) {
    const bool en = english(lang);
    const std::string text =
        en ? "Korvex Desktop needs the Microsoft Edge WebView2 Runtime, which is not installed on this "
             "computer.\n\nOpen Microsoft's download page for it now?"
           : "Korvex Desktop 需要 Microsoft Edge WebView2 "
             "Runtime，这台电脑上还没有安装。\n\n现在打开微软的下载页面吗？";
    const std::string title =
        en ? "Korvex Desktop: WebView2 Runtime needed" : "Korvex Desktop：需要 WebView2 Runtime";
    return MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(),
                       MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND) == IDYES;
}

}  // namespace platform::win32
