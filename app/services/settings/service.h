#pragma once

#include <functional>
#include <string>

#include "app/site/client.h"
#include "app/utils/config/config.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace platform {
class Shell;
}

// The settings page: reading and saving the settings record, checking the upload hotkey first, and
// the side effects of a save (the client's address and proxy, the autostart entry, the clipboard and
// hotkey service, the window layout, the layout and theme events). Also the About page and clearing
// the cache.
namespace settings {

struct SaveResult {
    bool Success = false;  // "success"
    std::string Message;   // "message", omitted when empty
};
utils::ordered_json ToJSON(const SaveResult& r);

class Service {
  public:
    explicit Service(site::Client& client);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called once by the start-up hook; without it no window change and no event happens.
    void SetContext(platform::Shell* shell);
    // Called once by the application object at construction: runs after every successful save (the
    // clipboard and hotkey service reloads its settings).
    void SetOnSaved(std::function<void()> hook);
    // Called once by the application object, which owns the window's shapes: moves the window to a
    // layout ("standard" or "compact") when a save changes it.
    void SetLayoutApplier(std::function<void(const std::string& layout)> apply);

    utils::SettingsDTO Get();
    utils::SettingsDTO GetSettings();
    // Refuses a hotkey that does not parse ("无效的热键组合: <text>") and stores the canonical spelling
    // of one that does; a failed save changes nothing.
    utils::Status Save(const utils::SettingsDTO& record);
    // Save, then "ui:layout_changed" / "ui:theme_changed" when those changed.
    SaveResult SaveSettings(const utils::SettingsDTO& record);
    SaveResult ApplyUiLayout(const std::string& layout);
    SaveResult ApplyUiTheme(const std::string& theme);
    // {"name", "version", "release"}.
    utils::json About();
    utils::Status ClearCache();

  private:
    site::Client& client_;
    // The three below are set once, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;
    std::function<void()> onSaved_;
    std::function<void(const std::string&)> applyLayout_;
};

}  // namespace settings
