#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The message box that says the WebView2 Runtime is needed and offers Microsoft's download page, in
// the configured language (English when it begins with "en", else Chinese): true when the user
// wants the page.
bool AskForRuntime(HWND owner, const std::string& lang);

}  // namespace platform::win32
