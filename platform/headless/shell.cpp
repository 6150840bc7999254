#include <utility>

#include "platform/browser.h"
#include "platform/dialog_answer.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"

namespace platform {
namespace {

// An operation without arguments still carries an empty array, so a reader finds "args" in every
// window event. A braced list at the call becomes a JSON array: WindowSetSize(800, 600) gives op
// "set_size" with args [800, 600].
void windowOp(const std::string& op, nlohmann::json args = nlohmann::json::array()) {
    headless::Emit("shell:window", {{"op", op}, {"args", std::move(args)}});
}

}  // namespace

std::unique_ptr<Shell> NewHeadlessShell() {
    return std::make_unique<Shell>(std::make_unique<Shell::Impl>());
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

void Shell::EventsEmit(const std::string& name, const nlohmann::json& data) {
    headless::Emit(name, data);
}

void Shell::WindowShow() {
    windowOp("show");
}
void Shell::WindowHide() {
    windowOp("hide");
}
void Shell::WindowUnminimise() {
    windowOp("unminimise");
}
void Shell::WindowMinimise() {
    windowOp("minimise");
}

void Shell::WindowToggleMaximise() {
    {
        // The inner scope ends the lock before windowOp, so the recorder is not entered with mu
        // held.
        std::lock_guard lock(impl_->mu);
        impl_->maximised = !impl_->maximised;
    }
    windowOp("toggle_maximise");
}

bool Shell::WindowIsMaximised() {
    std::lock_guard lock(impl_->mu);
    return impl_->maximised;
}

void Shell::WindowUnfullscreen() {
    windowOp("unfullscreen");
}
void Shell::WindowCenter() {
    windowOp("center");
}

std::pair<int, int> Shell::WindowGetSize() {
    // Both numbers are read under one lock, so a concurrent WindowSetSize cannot yield the old
    // width with the new height.
    std::lock_guard lock(impl_->mu);
    return {impl_->width, impl_->height};
}

void Shell::WindowSetSize(int width, int height) {
    {
        std::lock_guard lock(impl_->mu);
        impl_->width = width;
        impl_->height = height;
    }
    windowOp("set_size", {width, height});
}

std::pair<int, int> Shell::WindowGetPosition() {
    std::lock_guard lock(impl_->mu);
    return {impl_->x, impl_->y};
}

void Shell::WindowSetPosition(int x, int y) {
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->placeable) return;
        impl_->x = x;
        impl_->y = y;
    }
    windowOp("set_position", {x, y});
}

bool Shell::WindowCanBePlaced() {
    std::lock_guard lock(impl_->mu);
    return impl_->placeable;
}

// The limits are recorded but not applied to the stored size: after a minimum of 800 by 600,
// WindowSetSize(100, 100) is still read back as 100 by 100.
void Shell::WindowSetMinSize(int width, int height) {
    windowOp("set_min_size", {width, height});
}
void Shell::WindowSetMaxSize(int width, int height) {
    windowOp("set_max_size", {width, height});
}
void Shell::WindowSetAlwaysOnTop(bool on) {
    windowOp("set_always_on_top", {on});
}
void Shell::WindowSetTitle(const std::string& title) {
    windowOp("set_title", {title});
}

void Shell::WindowSetDarkTheme() {
    windowOp("set_dark_theme");
}
void Shell::WindowSetLightTheme() {
    windowOp("set_light_theme");
}

void Shell::WindowSetBackgroundColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    windowOp("set_background_colour", {r, g, b, a});
}

std::vector<Screen> Shell::ScreenGetAll() {
    std::lock_guard lock(impl_->mu);
    return impl_->screens;
}

std::expected<std::vector<std::string>, std::string> Shell::OpenMultipleFilesDialog(
    const std::string& title) {
    windowOp("open_files_dialog", {title});
    std::lock_guard lock(impl_->mu);
    // Taking the answer also clears it, so one scripted answer serves one dialog. A further call
    // without a new SetDialogResult returns an empty list, the same as a cancel.
    return std::exchange(impl_->dialogFiles, {});
}

std::expected<std::string, std::string> Shell::OpenDirectoryDialog(const std::string& title) {
    windowOp("open_folder_dialog", {title});
    std::lock_guard lock(impl_->mu);
    return std::exchange(impl_->dialogFolder, {});
}

std::expected<void, std::string> Shell::ClipboardSetText(const std::string& text) {
    {
        std::lock_guard lock(impl_->mu);
        // Returns before the emit, so a refused write leaves no clipboard event. The reason is
        // copied rather than taken, which keeps it in force for later writes.
        if (!impl_->clipboardWriteError.empty()) return std::unexpected(impl_->clipboardWriteError);
    }
    headless::Emit("shell:clipboard", text);
    return {};
}

void Shell::Quit() {
    windowOp("quit");
    std::function<void()> handler;
    {
        std::lock_guard lock(impl_->mu);
        // The handler is copied under the lock and called after it is released. It may therefore
        // call shell methods or OnQuit, which lock the same non-recursive mutex and would
        // otherwise deadlock.
        handler = impl_->onQuit;
    }
    if (handler) handler();
}

namespace headless {

std::expected<void, std::string> SetDialogResult(Shell& shell, const std::string& kind,
                                                 const nlohmann::json& value) {
    // Parsed before anything is stored, so a refused value leaves the earlier answer in place.
    auto answer = ParseDialogAnswer(kind, value);
    if (!answer) return std::unexpected(answer.error());
    Shell::Impl& impl = shell.impl();
    std::lock_guard lock(impl.mu);
    // The two kinds have separate slots, so scripting one leaves the other's pending answer alone.
    if (answer->folder)
        impl.dialogFolder = answer->paths.empty() ? std::string() : answer->paths.front();
    else
        impl.dialogFiles = std::move(answer->paths);
    return {};
}

void SetScreens(Shell& shell, std::vector<Screen> screens) {
    std::lock_guard lock(shell.impl().mu);
    shell.impl().screens = std::move(screens);
}

void SetClipboardWriteError(Shell& shell, std::string reason) {
    std::lock_guard lock(shell.impl().mu);
    shell.impl().clipboardWriteError = std::move(reason);
}

void SetWindowPlaceable(Shell& shell, bool placeable) {
    std::lock_guard lock(shell.impl().mu);
    shell.impl().placeable = placeable;
    if (!placeable) shell.impl().x = shell.impl().y = 0;
}

void OnQuit(Shell& shell, std::function<void()> handler) {
    std::lock_guard lock(shell.impl().mu);
    shell.impl().onQuit = std::move(handler);
}

}  // namespace headless

std::expected<void, std::string> OpenURL(const std::string& url) {
    headless::Emit("shell:open_url", url);
    return {};
}

}  // namespace platform
