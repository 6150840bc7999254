#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform {

// The headless shell's state: the window as last set, and scripted answers for dialogs and screens.
struct Shell::Impl {
    std::mutex mu;
    int width = 1024, height = 768;  // guarded by mu
    int x = 0, y = 0;                // guarded by mu
    bool maximised = false;          // guarded by mu
    std::vector<Screen> screens{
        {.width = 1920, .height = 1080, .current = true, .primary = true}};  // guarded by mu
    std::vector<std::string> dialogFiles;  // guarded by mu; next answer of the files dialog
    std::string dialogFolder;              // guarded by mu; next answer of the folder dialog
};

std::unique_ptr<Shell> NewHeadlessShell();

}  // namespace platform
