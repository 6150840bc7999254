#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

struct Screen {
    int64_t width = 0;
    int64_t height = 0;
    bool current = false;
    bool primary = false;
};

// The web-view shell as the backend sees it: the event bus to the UI, the window, dialogs, writing
// text to the clipboard and quitting. The desktop build implements it on GTK + WebKitGTK; the headless
// build records every side effect as a "shell:*" event (see platform/headless/recorder.h).
// All methods are safe to call from any thread.
class Shell {
  public:
    struct Impl;
    explicit Shell(std::unique_ptr<Impl> impl);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    void EventsEmit(const std::string& name, const nlohmann::json& data);

    void WindowShow();
    void WindowHide();
    void WindowUnminimise();
    void WindowMinimise();
    void WindowToggleMaximise();
    bool WindowIsMaximised();
    void WindowUnfullscreen();
    void WindowCenter();
    std::pair<int, int> WindowGetSize();
    void WindowSetSize(int width, int height);
    std::pair<int, int> WindowGetPosition();
    void WindowSetPosition(int x, int y);
    // False where the windowing system places windows itself (Wayland): positions asked for are
    // ignored, WindowCenter does nothing, and the position read back tells nothing about the screen.
    bool WindowCanBePlaced();
    void WindowSetMinSize(int width, int height);
    void WindowSetMaxSize(int width, int height);
    void WindowSetAlwaysOnTop(bool on);
    void WindowSetTitle(const std::string& title);
    void WindowSetBackgroundColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    // The window decorations' and system dialogs' theme, following the UI's.
    void WindowSetDarkTheme();
    void WindowSetLightTheme();
    std::vector<Screen> ScreenGetAll();

    // Empty list / empty path when the user cancels.
    std::expected<std::vector<std::string>, std::string> OpenMultipleFilesDialog(const std::string& title);
    std::expected<std::string, std::string> OpenDirectoryDialog(const std::string& title);

    std::expected<void, std::string> ClipboardSetText(const std::string& text);

    void Quit();

    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
