/*
 * Wraps functions as bridge handlers and registers them by name, so that a call over the bridge
 * reaches the headless platform. Dialog results and screens go through lambdas that hold the
 * shell, while the clipboard and hotkey functions are registered directly. A screen list is
 * decoded in full before it is applied, so a malformed one leaves the shell's screens as they
 * were.
 */
#include "tools/bridge/shell_methods.h"

#include "platform/headless/input.h"
#include "platform/headless/shell_impl.h"

namespace harness {
namespace {

// R and Args are deduced from the std::function, so a lambda has to be wrapped in one by the
// caller; passed bare, it would not match.
template <typename R, typename... Args>
void add(bridge::Registry& r, std::string name, std::function<R(Args...)> fn) {
    r.Add(std::move(name), bridge::MakeHandler(std::move(fn)));
}

// Width and height must be present as integers; "current" and "primary" may be missing or null and
// then keep the defaults of platform::Screen. One bad entry rejects the whole list, but an empty
// list is accepted.
utils::Result<std::vector<platform::Screen>> decodeScreens(const utils::json& list) {
    const auto bad = [] { return utils::Fail("expected list of screens {width, height, current, primary}"); };
    if (!list.is_array()) return bad();
    std::vector<platform::Screen> screens;
    for (const utils::json& s : list) {
        if (!s.is_object()) return bad();
        platform::Screen screen;
        for (auto [key, out] : {std::pair{"width", &screen.width}, std::pair{"height", &screen.height}}) {
            const auto it = s.find(key);
            if (it == s.end() || !it->is_number_integer()) return bad();
            *out = it->get<int64_t>();
        }
        for (auto [key, out] :
             {std::pair{"current", &screen.current}, std::pair{"primary", &screen.primary}}) {
            const auto it = s.find(key);
            if (it == s.end() || it->is_null()) continue;
            if (!it->is_boolean()) return bad();
            *out = it->get<bool>();
        }
        screens.push_back(screen);
    }
    return screens;
}

}  // namespace

// Two handlers capture the shell by reference, so it must outlive any call made through the
// registry.
void BindShellTestMethods(bridge::Registry& registry, platform::Shell& shell) {
    add(registry, "shell.SetDialogResult",
        std::function<std::expected<void, std::string>(std::string, utils::json)>(
            [&shell](std::string kind, utils::json value) {
                return platform::headless::SetDialogResult(shell, kind, value);
            }));
    add(registry, "shell.SetScreens", std::function<utils::Status(utils::json)>([&shell](utils::json list) {
            auto screens = decodeScreens(list);
            if (!screens) return utils::Status(utils::Fail("argument 1: " + screens.error().message()));
            platform::headless::SetScreens(shell, std::move(*screens));
            return utils::Status();
        }));
    // A refusal of the headless platform (an unreadable image, no registered hotkey) is the call's error.
    add(registry, "shell.SetClipboardImage", std::function(platform::headless::SetClipboardImage));
    add(registry, "shell.SetClipboardFiles", std::function(platform::headless::SetClipboardFiles));
    add(registry, "shell.SetClipboardText", std::function(platform::headless::SetClipboardText));
    add(registry, "shell.PressHotkey", std::function(platform::headless::PressHotkey));
}

}  // namespace harness
