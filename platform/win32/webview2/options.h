#pragma once

#include <string>

#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/webview2.h"

namespace webview2 {

// The environment options the program hands to the runtime: extra browser arguments, and the
// runtime version the declarations need (the runtime refuses options without one).
ComPtr<ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions(std::wstring browserArguments);

}  // namespace webview2
