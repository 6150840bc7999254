#pragma once

#include <windows.h>

#include <optional>

#include "platform/shell.h"
#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/webview2.h"

namespace platform::win32 {

// The user's text size ("Make text bigger" in the accessibility settings) as a factor, 1 to 2.25.
double TextScaleFactor();

// Zooms the whole page of the web view by the user's text size, once, and follows its changes while
// it lives: the page is laid out as on Linux, where the web view zooms by the desktop's font
// resolution. Runtimes that draw the view at the text size themselves (their rasterization scale is
// the monitor's DPI scale times the text size) keep the page at its own zoom. Made and ended on the
// window's thread.
class TextScaleWatch {
  public:
    explicit TextScaleWatch(Shell::Impl& impl);
    ~TextScaleWatch();
    TextScaleWatch(const TextScaleWatch&) = delete;
    TextScaleWatch& operator=(const TextScaleWatch&) = delete;

  private:
    static void CALLBACK onChanged(void* self, BOOLEAN);
    void observe(bool fresh);
    void apply();
    void arm();

    Shell::Impl& impl_;
    webview2::ComPtr<webview2::ICoreWebView2Controller3> scaled_;  // null where the runtime has no such scale
    std::optional<webview2::EventRegistrationToken> scaleChanged_;  // our handler of its changes
    bool runtimeScalesText_ = false;  // the rasterization scale was last seen to include the text size
    std::optional<double> zoom_;      // the zoom factor the view was given last
    HKEY key_ = nullptr;              // the accessibility settings; null where the user has none
    HANDLE changed_ = nullptr;        // signalled by the registry on a change below key_
    HANDLE wait_ = nullptr;           // the thread pool's wait on changed_
};

}  // namespace platform::win32
