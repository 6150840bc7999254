#pragma once

#include <expected>
#include <functional>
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
    bool placeable = true;           // guarded by mu; false: positions are ignored, as on Wayland
    bool maximised = false;          // guarded by mu
    std::vector<Screen> screens{
        {.width = 1920, .height = 1080, .current = true, .primary = true}};  // guarded by mu
    std::vector<std::string> dialogFiles;  // guarded by mu; next answer of the files dialog
    std::string dialogFolder;              // guarded by mu; next answer of the folder dialog
    std::string clipboardWriteError;       // guarded by mu; when set, text writes fail with it
    std::function<void()> onQuit;          // guarded by mu; told when the backend asks the shell to quit
};

std::unique_ptr<Shell> NewHeadlessShell();

namespace headless {

// The next answer of a dialog: kind "files" takes a list of paths, "folder" one path; "" or [] is a
// cancel. Other kinds and values of the wrong type are refused with a short text.
std::expected<void, std::string> SetDialogResult(Shell& shell, const std::string& kind,
                                                 const nlohmann::json& value);
// The screens the shell reports from now on (an empty list: listing yields nothing).
void SetScreens(Shell& shell, std::vector<Screen> screens);
// From now on every clipboard text write fails with `reason` (as when another program holds the
// clipboard); an empty reason lets writes succeed again.
void SetClipboardWriteError(Shell& shell, std::string reason);
// Whether the window can be placed from now on; unplaceable, it stays at 0,0 whatever is asked, as a
// Wayland compositor keeps a window where it put it.
void SetWindowPlaceable(Shell& shell, bool placeable);
// Called (on the caller's thread) each time the backend asks the shell to quit.
void OnQuit(Shell& shell, std::function<void()> handler);

}  // namespace headless

}  // namespace platform
