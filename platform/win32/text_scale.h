#pragma once

#include <windows.h>

#include "platform/shell.h"

namespace platform::win32 {

// The user's text size ("Make text bigger" in the accessibility settings) as a factor, 1 to 2.25.
double TextScaleFactor();

// Zooms the whole page of the web view by the user's text size and follows its changes while it
// lives: the page is laid out as on Linux, where the web view zooms by the desktop's font resolution.
// Made and ended on the window's thread.
class TextScaleWatch {
  public:
    explicit TextScaleWatch(Shell::Impl& impl);
    ~TextScaleWatch();
    TextScaleWatch(const TextScaleWatch&) = delete;
    TextScaleWatch& operator=(const TextScaleWatch&) = delete;

  private:
    static void CALLBACK onChanged(void* self, BOOLEAN);
    void apply();
    void arm();

    Shell::Impl& impl_;
    HKEY key_ = nullptr;        // the accessibility settings; null where the user has none
    HANDLE changed_ = nullptr;  // signalled by the registry on a change below key_
    HANDLE wait_ = nullptr;     // the thread pool's wait on changed_
};

}  // namespace platform::win32
