#include "app/services/settings/service.h"

#include <algorithm>
#include <utility>

#include "app/utils/config/datadir.h"
#include "app/utils/config/hotkey.h"
#include "app/utils/core/version.h"
#include "platform/shell.h"

namespace settings {
namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

struct LookSeen {
    std::string layout, theme;
};

LookSeen currentLook() {
    const utils::ConfigPtr config = utils::GetConfig();
    if (!config) return {};
    // Copies the strings, so the earlier look stays comparable after a save.
    return {config->UILayout, config->UITheme};
}

}  // namespace

utils::ordered_json ToJSON(const SaveResult& r) {
    utils::ordered_json out = {{"success", r.Success}};
    if (!r.Message.empty()) out["message"] = r.Message;
    return out;
}

Service::Service(site::Client& client) : client_(client) {}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

void Service::SetOnSaved(std::function<void()> hook) {
    onSaved_ = std::move(hook);
}

void Service::SetLayoutApplier(std::function<void(const std::string&)> apply) {
    applyLayout_ = std::move(apply);
}

utils::SettingsDTO Service::Get() {
    return utils::SettingsSnapshot();
}

utils::SettingsDTO Service::GetSettings() {
    return Get();
}

utils::Status Service::Save(const utils::SettingsDTO& record) {
    utils::SettingsDTO checked = record;
    // A blank hotkey skips validation and is stored as given; other text must parse, or nothing is
    // saved.
    if (!utils::trimSpace(record.HotkeyUpload).empty()) {
        if (!utils::ParseHotkey(record.HotkeyUpload).Valid)
            return utils::Fail("无效的热键组合: " + record.HotkeyUpload);
        checked.HotkeyUpload = utils::NormalizeHotkeyString(record.HotkeyUpload);
    }
    if (utils::Status s = utils::SaveSettings(checked); !s) return s;
    // Read back from the stored configuration, not from the record, so the client gets the address
    // now in force.
    if (const utils::ConfigPtr config = utils::GetConfig()) client_.SetBaseURL(config->SiteBaseURL);
    // Runs last and only after a successful save, so the hook finds the new settings and client
    // address in place.
    if (onSaved_) onSaved_();
    return {};
}

SaveResult Service::SaveSettings(const utils::SettingsDTO& record) {
    // Must be taken before Save, or both looks would be equal and no event would go out.
    const LookSeen before = currentLook();
    if (utils::Status s = Save(record); !s) return {.Success = false, .Message = s.error().message()};
    const LookSeen after = currentLook();
    if (shell_ != nullptr) {
        // Case is ignored, so going from "Dark" to "dark" is no change. The layout is applied
        // before its event is emitted.
        if (!equalFoldASCII(after.layout, before.layout)) {
            if (applyLayout_) applyLayout_(after.layout);
            shell_->EventsEmit("ui:layout_changed", after.layout);
        }
        if (!equalFoldASCII(after.theme, before.theme)) shell_->EventsEmit("ui:theme_changed", after.theme);
    }
    return {.Success = true, .Message = "saved"};
}

SaveResult Service::ApplyUiLayout(const std::string& layout) {
    // Starting from the current snapshot keeps the other settings as they are when the record is
    // saved.
    utils::SettingsDTO record = utils::SettingsSnapshot();
    record.UILayout = utils::NormalizeUILayout(layout);
    return SaveSettings(record);
}

SaveResult Service::ApplyUiTheme(const std::string& theme) {
    utils::SettingsDTO record = utils::SettingsSnapshot();
    record.UITheme = utils::NormalizeUITheme(theme);
    return SaveSettings(record);
}

utils::json Service::About() {
    return {{"name", std::string(utils::kShortProductName) + " Desktop"},
            {"version", utils::kAppVersion},
            {"release", utils::kReleaseStamp}};
}

utils::Status Service::ClearCache() {
    return utils::ClearCache();
}

}  // namespace settings
