#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/encoding.h"
#include "app/utils/core/error.h"
#include "app/utils/core/json.h"

namespace utils {

// The immutable configuration snapshot. A new one is built on every load and published whole;
// holders of an older snapshot keep a consistent view.
struct RuntimeConfig {
    bool Debug = false;
    std::string Lang = "zh-CN";
    std::string SiteBaseURL;
    int64_t UploadConc = 1;
    int64_t DefaultParentID = 0;
    bool CloseToTray = true;
    bool NotifyUploadDone = true;
    bool Autostart = false;
    bool ProxyEnabled = false;
    std::string ProxyURL;
    bool HashVerifyEnabled = true;
    std::string HashAlgorithm = "md5";
    bool AutoCopyOnComplete = true;
    std::string DefaultLinkFormat = "direct";
    bool CopyAsTSV = true;
    bool HotkeyEnabled = true;
    std::string HotkeyUpload = "Ctrl+Shift+Q";
    bool ClipboardWatch = false;
    bool ClipboardPrompt = true;
    std::string UILayout = "standard";
    std::string UITheme = "light";
    std::vector<std::string> SyncIgnoreRules;

    friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};
using ConfigPtr = std::shared_ptr<const RuntimeConfig>;

// The settings record exchanged with the UI. An absent ignore-rule list leaves the stored one alone.
struct SettingsDTO {
    std::string Lang;
    bool CloseToTray = false;
    bool NotifyUploadDone = false;
    bool Autostart = false;
    bool ProxyEnabled = false;
    std::string ProxyURL;
    int64_t UploadConcurrency = 0;
    int64_t DefaultParentID = 0;
    bool Debug = false;
    bool HashVerifyEnabled = false;
    std::string HashAlgorithm;
    bool AutoCopyOnComplete = false;
    std::string DefaultLinkFormat;
    bool CopyAsTSV = false;
    bool HotkeyEnabled = false;
    std::string HotkeyUpload;
    bool ClipboardWatch = false;
    bool ClipboardPrompt = false;
    std::string UILayout;
    std::string UITheme;
    std::optional<std::vector<std::string>> SyncIgnoreRules;
};
// Every member always written, in declared order; the list as null when absent.
ordered_json ToJSON(const SettingsDTO& dto);
Status FromJSON(const json& value, SettingsDTO& dto);

// The service's default site address (the build setting, or the harness's --site-url), without a
// trailing "/". Every Client address and every profile's base URL is this.
std::string DefaultSiteURL();
// The service's registrable domain (build setting or the harness's --site-domain).
std::string SiteDomain();
// Only the test harness calls these, before anything else runs.
void OverrideSiteURL(std::string url);
void OverrideSiteDomain(std::string domain);

// Where config.json is read from and written to (first existing candidate, else the per-user
// location, where a new file is created).
std::string configPath();
// The same choice with the executable's directory given (empty: no such candidate).
std::string configPathFrom(const std::string& exeDir);

RuntimeConfig defaultRuntimeConfig();
ConfigPtr LoadConfig();
ConfigPtr GetConfig();
SettingsDTO SettingsSnapshot();
Status SaveSettings(const SettingsDTO& record);
Result<std::string> ValidateProxyURL(std::string_view text);
std::string NormalizeUITheme(std::string_view text);
std::string NormalizeUILayout(std::string_view text);
std::string normalizeConfigLang(std::string_view text);
// Writes or removes the autostart entry of the current user's desktop session.
Status ApplyAutostart(bool on);

// Whole-document read (never fails: an unreadable or non-object file reads as {}) and write
// (atomic replace, mode 0600). Callers doing read-modify-write hold LockConfigDoc() throughout.
json readConfigDoc();
Status writeConfigDoc(const json& doc);
std::unique_lock<std::mutex> LockConfigDoc();

}  // namespace utils
