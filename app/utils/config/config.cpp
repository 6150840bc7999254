#include "app/utils/config/config.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <shared_mutex>

#include "app/utils/config/build_settings.h"
#include "app/utils/config/datadir.h"
#include "app/utils/core/loose.h"
#include "app/utils/files/dirs_system.h"
#include "app/utils/files/file_io.h"
#include "platform/autostart.h"

namespace utils {
namespace {

std::mutex overrideMutex;
std::optional<std::string> siteURLOverride;     // guarded by overrideMutex
std::optional<std::string> siteDomainOverride;  // guarded by overrideMutex

std::shared_mutex snapshotMutex;
ConfigPtr current;  // guarded by snapshotMutex

std::mutex docMutex;  // held across every read-modify-write of config.json

const char* const kProxyInvalid = "代理 URL 无效";
const char* const kProxyScheme = "代理仅支持 http/https/socks5";

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(FsPath(path), ec);
}

// The folder of `path` ("." for a bare name), whichever separator the system wrote.
std::string parentDir(const std::string& path) {
    const std::filesystem::path parent = FsPath(path).parent_path();
    return parent.empty() ? std::string(".") : PathText(parent);
}

std::mutex refusalsMutex;
std::set<std::string> refusalsLogged;  // guarded by refusalsMutex

// A candidate beside the executable or in (or above) the working directory may lie where other users
// can write, such as /tmp/config/config.json for a client started in /tmp/somedir: a planted file
// would set the proxy that the password goes through. It is used only when it and its folder are
// this user's alone. Each refusal is logged once (the standard log: Log reads the configuration).
bool trustedCandidate(const std::string& path) {
    for (const std::string& part : {parentDir(path), path}) {
        const std::string reason = UntrustedBecause(part);
        if (reason.empty()) continue;
        const std::string line = "[Korvex Desktop] config " + path + " not used: " + part + ": " + reason;
        bool first = false;
        {
            std::lock_guard lock(refusalsMutex);
            first = refusalsLogged.insert(line).second;
        }
        if (first) StdLog(line);
        return false;
    }
    return true;
}

bool usableCandidate(const std::string& path) {
    return fileExists(path) && trustedCandidate(path);
}

std::string readWholeFile(const std::string& path) {
    Result<std::string> text = ReadWholeFile(path);
    return text ? std::move(*text) : std::string();
}

// ---- reading the document into a snapshot ----

const json& section(const json& doc, const char* name) {
    static const json empty = json::object();
    const auto it = doc.find(name);
    return it != doc.end() && it->is_object() ? *it : empty;
}

bool boolKey(const json& sec, const char* key, bool fallback) {
    const auto it = sec.find(key);
    return it != sec.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::string stringKey(const json& sec, const char* key, std::string_view fallback) {
    const auto it = sec.find(key);
    if (it == sec.end() || !it->is_string()) return std::string(fallback);
    const std::string_view text = trimSpace(it->get_ref<const std::string&>());
    return std::string(text.empty() ? fallback : text);
}

int64_t numberKey(const json& sec, const char* key, int64_t fallback) {
    const auto it = sec.find(key);
    if (it == sec.end() || !it->is_number()) return fallback;
    // Integers are taken as they are: through a double, ids above 2^53 would change.
    if (it->is_number_unsigned()) {
        return static_cast<int64_t>(
            std::min<uint64_t>(it->get<uint64_t>(), std::numeric_limits<int64_t>::max()));
    }
    if (it->is_number_integer()) return it->get<int64_t>();
    return ClampToInt64(it->get<double>());
}

std::vector<std::string> defaultSyncIgnoreRules() {
    return {".git/**", "**/.git/**", "**/*.tmp", "**/*.part", "**/~$*", "**/Thumbs.db", "**/.DS_Store"};
}

std::vector<std::string> syncIgnoreRules(const json& sync) {
    const auto it = sync.find("ignore_rules");
    if (it == sync.end() || !it->is_array() || it->empty()) return defaultSyncIgnoreRules();
    std::vector<std::string> rules;
    for (const json& rule : *it) {
        if (!rule.is_string()) continue;
        if (std::string_view text = trimSpace(rule.get_ref<const std::string&>()); !text.empty()) {
            rules.emplace_back(text);
        }
    }
    if (rules.empty()) return {".git/**", "**/*.tmp"};
    return rules;
}

RuntimeConfig buildRuntimeConfig(const json& doc) {
    const RuntimeConfig d = defaultRuntimeConfig();
    const json& app = section(doc, "app");
    const json& upload = section(doc, "upload");
    const json& system = section(doc, "system");
    const json& proxy = section(doc, "proxy");
    const json& hotkey = section(doc, "hotkey");
    const json& clipboard = section(doc, "clipboard");

    RuntimeConfig c = d;
    c.Debug = boolKey(app, "debug", d.Debug);
    c.Lang = normalizeConfigLang(stringKey(app, "lang", d.Lang));
    c.UploadConc = std::max<int64_t>(numberKey(upload, "concurrency", d.UploadConc), 1);
    c.DefaultParentID = numberKey(upload, "default_parent_id", d.DefaultParentID);
    c.HashVerifyEnabled = boolKey(upload, "hash_verify_enabled", d.HashVerifyEnabled);
    c.HashAlgorithm = stringKey(upload, "hash_algorithm", d.HashAlgorithm);
    c.AutoCopyOnComplete = boolKey(upload, "auto_copy_on_complete", d.AutoCopyOnComplete);
    c.DefaultLinkFormat = stringKey(upload, "default_link_format", d.DefaultLinkFormat);
    c.CopyAsTSV = boolKey(upload, "copy_as_tsv", d.CopyAsTSV);
    c.CloseToTray = boolKey(system, "close_to_tray", d.CloseToTray);
    c.NotifyUploadDone = boolKey(system, "notify_upload_done", d.NotifyUploadDone);
    c.Autostart = boolKey(system, "autostart", d.Autostart);
    c.UILayout = NormalizeUILayout(stringKey(system, "ui_layout", d.UILayout));
    c.UITheme = NormalizeUITheme(stringKey(system, "ui_theme", d.UITheme));
    c.ProxyEnabled = boolKey(proxy, "enabled", d.ProxyEnabled);
    c.ProxyURL = stringKey(proxy, "url", d.ProxyURL);
    c.HotkeyEnabled = boolKey(hotkey, "enabled", d.HotkeyEnabled);
    c.HotkeyUpload = stringKey(hotkey, "upload_clipboard", d.HotkeyUpload);
    c.ClipboardWatch = boolKey(clipboard, "watch_image", d.ClipboardWatch);
    c.ClipboardPrompt = boolKey(clipboard, "prompt_on_image", d.ClipboardPrompt);
    c.SyncIgnoreRules = syncIgnoreRules(section(doc, "sync"));
    return c;
}

// ---- writing a settings record into the document ----

json& ensureSection(json& doc, const char* name) {
    json& sec = doc[name];
    if (!sec.is_object()) sec = json::object();
    return sec;
}

void setIfNotBlank(json& sec, const char* key, const std::string& value) {
    if (std::string_view text = trimSpace(value); !text.empty()) sec[key] = std::string(text);
}

void putSettings(json& doc, const SettingsDTO& r, const std::string& proxyURL) {
    json& app = ensureSection(doc, "app");
    json& upload = ensureSection(doc, "upload");
    json& system = ensureSection(doc, "system");
    json& proxy = ensureSection(doc, "proxy");
    json& sync = ensureSection(doc, "sync");
    json& hotkey = ensureSection(doc, "hotkey");
    json& clipboard = ensureSection(doc, "clipboard");

    if (!r.Lang.empty()) app["lang"] = r.Lang;
    app["debug"] = r.Debug;
    if (r.UploadConcurrency > 0) upload["concurrency"] = r.UploadConcurrency;
    upload["default_parent_id"] = r.DefaultParentID;
    upload["hash_verify_enabled"] = r.HashVerifyEnabled;
    upload["auto_copy_on_complete"] = r.AutoCopyOnComplete;
    upload["copy_as_tsv"] = r.CopyAsTSV;
    setIfNotBlank(upload, "hash_algorithm", r.HashAlgorithm);
    setIfNotBlank(upload, "default_link_format", r.DefaultLinkFormat);
    hotkey["enabled"] = r.HotkeyEnabled;
    setIfNotBlank(hotkey, "upload_clipboard", r.HotkeyUpload);
    clipboard["watch_image"] = r.ClipboardWatch;
    clipboard["prompt_on_image"] = r.ClipboardPrompt;
    if (r.SyncIgnoreRules) sync["ignore_rules"] = *r.SyncIgnoreRules;
    system["close_to_tray"] = r.CloseToTray;
    system["notify_upload_done"] = r.NotifyUploadDone;
    system["autostart"] = r.Autostart;
    system["ui_layout"] = NormalizeUILayout(r.UILayout);
    system["ui_theme"] = NormalizeUITheme(r.UITheme);
    proxy["enabled"] = r.ProxyEnabled && !proxyURL.empty();
    proxy["url"] = proxyURL;
}

std::string urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

// ---- build settings ----

std::string DefaultSiteURL() {
    std::lock_guard lock(overrideMutex);
    std::string url = siteURLOverride.value_or(build::kSiteURL);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string SiteDomain() {
    std::lock_guard lock(overrideMutex);
    return siteDomainOverride.value_or(build::kSiteDomain);
}

void OverrideSiteURL(std::string url) {
    std::lock_guard lock(overrideMutex);
    siteURLOverride = std::move(url);
}

void OverrideSiteDomain(std::string domain) {
    std::lock_guard lock(overrideMutex);
    siteDomainOverride = std::move(domain);
}

// ---- the document ----

std::string configPathFrom(const std::string& exeDir) {
    const std::string tail = "/config/config.json";
    if (!exeDir.empty() && usableCandidate(exeDir + tail)) return exeDir + tail;
    std::error_code ec;
    const std::string cwd = PathText(std::filesystem::current_path(ec));
    if (!ec && !cwd.empty()) {
        if (usableCandidate(cwd + tail)) return cwd + tail;
        if (usableCandidate(cwd + "/.." + tail)) return cwd + "/.." + tail;
    }
    if (const std::string base = userConfigDir(); !base.empty()) return base + "/Korvex" + tail;
    return (ec ? std::string(".") : cwd) + tail;
}

std::string configPath() {
    const std::string exe = platform::ExecutablePath();
    return configPathFrom(exe.empty() ? std::string() : parentDir(exe));
}

json readConfigDoc() {
    Result<json> doc = ParseJSON(readWholeFile(configPath()));
    if (!doc || !doc->is_object()) return json::object();
    return std::move(*doc);
}

// A new file is written beside the old one and renamed over it: a link in its place is replaced, never
// followed.
Status writeConfigDoc(const json& doc) {
    const std::string path = configPath();
    if (Status s = makeDirs(parentDir(path), 0700); !s) return s;
    return ReplaceWholeFile(path, DumpJSON(doc, 2));
}

std::unique_lock<std::mutex> LockConfigDoc() {
    return std::unique_lock(docMutex);
}

// ---- the snapshot ----

RuntimeConfig defaultRuntimeConfig() {
    RuntimeConfig c;
    c.SiteBaseURL = DefaultSiteURL();
    c.SyncIgnoreRules = defaultSyncIgnoreRules();
    return c;
}

ConfigPtr LoadConfig() {
    std::unique_lock lock(snapshotMutex);
    current = std::make_shared<const RuntimeConfig>(buildRuntimeConfig(readConfigDoc()));
    return current;
}

ConfigPtr GetConfig() {
    {
        std::shared_lock lock(snapshotMutex);
        if (current) return current;
    }
    return LoadConfig();
}

SettingsDTO SettingsSnapshot() {
    const ConfigPtr c = GetConfig();
    SettingsDTO s;
    s.Lang = c->Lang;
    s.CloseToTray = c->CloseToTray;
    s.NotifyUploadDone = c->NotifyUploadDone;
    s.Autostart = c->Autostart;
    s.ProxyEnabled = c->ProxyEnabled;
    s.ProxyURL = c->ProxyURL;
    s.UploadConcurrency = c->UploadConc;
    s.DefaultParentID = c->DefaultParentID;
    s.Debug = c->Debug;
    s.HashVerifyEnabled = c->HashVerifyEnabled;
    s.HashAlgorithm = c->HashAlgorithm;
    s.AutoCopyOnComplete = c->AutoCopyOnComplete;
    s.DefaultLinkFormat = c->DefaultLinkFormat;
    s.CopyAsTSV = c->CopyAsTSV;
    s.HotkeyEnabled = c->HotkeyEnabled;
    s.HotkeyUpload = c->HotkeyUpload;
    s.ClipboardWatch = c->ClipboardWatch;
    s.ClipboardPrompt = c->ClipboardPrompt;
    s.UILayout = NormalizeUILayout(c->UILayout);
    s.UITheme = NormalizeUITheme(c->UITheme);
    s.SyncIgnoreRules = c->SyncIgnoreRules;
    return s;
}

Status SaveSettings(const SettingsDTO& record) {
    Result<std::string> proxyURL = ValidateProxyURL(record.ProxyURL);
    if (!proxyURL) return Fail(proxyURL.error());
    auto lock = LockConfigDoc();
    json doc = readConfigDoc();
    putSettings(doc, record, *proxyURL);
    if (Status s = writeConfigDoc(doc); !s) return s;
    LoadConfig();
    // The file is what the user sees; an autostart entry that cannot be written changes nothing there.
    (void)ApplyAutostart(record.Autostart);
    return {};
}

// ---- settings record ----

ordered_json ToJSON(const SettingsDTO& s) {
    ordered_json j;
    j["lang"] = s.Lang;
    j["close_to_tray"] = s.CloseToTray;
    j["notify_upload_done"] = s.NotifyUploadDone;
    j["autostart"] = s.Autostart;
    j["proxy_enabled"] = s.ProxyEnabled;
    j["proxy_url"] = s.ProxyURL;
    j["upload_concurrency"] = s.UploadConcurrency;
    j["default_parent_id"] = s.DefaultParentID;
    j["debug"] = s.Debug;
    j["hash_verify_enabled"] = s.HashVerifyEnabled;
    j["hash_algorithm"] = s.HashAlgorithm;
    j["auto_copy_on_complete"] = s.AutoCopyOnComplete;
    j["default_link_format"] = s.DefaultLinkFormat;
    j["copy_as_tsv"] = s.CopyAsTSV;
    j["hotkey_enabled"] = s.HotkeyEnabled;
    j["hotkey_upload"] = s.HotkeyUpload;
    j["clipboard_watch"] = s.ClipboardWatch;
    j["clipboard_prompt"] = s.ClipboardPrompt;
    j["ui_layout"] = s.UILayout;
    j["ui_theme"] = s.UITheme;
    j["sync_ignore_rules"] = s.SyncIgnoreRules ? ordered_json(*s.SyncIgnoreRules) : ordered_json(nullptr);
    return j;
}

Status FromJSON(const json& value, SettingsDTO& s) {
    Decoder d(value, "SettingsDTO");
    d.field("lang", s.Lang)
        .field("close_to_tray", s.CloseToTray)
        .field("notify_upload_done", s.NotifyUploadDone)
        .field("autostart", s.Autostart)
        .field("proxy_enabled", s.ProxyEnabled)
        .field("proxy_url", s.ProxyURL)
        .field("upload_concurrency", s.UploadConcurrency)
        .field("default_parent_id", s.DefaultParentID)
        .field("debug", s.Debug)
        .field("hash_verify_enabled", s.HashVerifyEnabled)
        .field("hash_algorithm", s.HashAlgorithm)
        .field("auto_copy_on_complete", s.AutoCopyOnComplete)
        .field("default_link_format", s.DefaultLinkFormat)
        .field("copy_as_tsv", s.CopyAsTSV)
        .field("hotkey_enabled", s.HotkeyEnabled)
        .field("hotkey_upload", s.HotkeyUpload)
        .field("clipboard_watch", s.ClipboardWatch)
        .field("clipboard_prompt", s.ClipboardPrompt)
        .field("ui_layout", s.UILayout)
        .field("ui_theme", s.UITheme);
    // Absent (or null) means "leave the stored rules alone", which an empty list would not.
    if (const json* rules = FindMember(value, "sync_ignore_rules"); rules && !rules->is_null()) {
        std::vector<std::string> list;
        d.field("sync_ignore_rules", list);
        s.SyncIgnoreRules = std::move(list);
    } else {
        s.SyncIgnoreRules.reset();
    }
    return d.status();
}

// ---- validation and normalisation ----

Result<std::string> ValidateProxyURL(std::string_view text) {
    const std::string trimmed(trimSpace(text));
    if (trimmed.empty()) return std::string();
    // A NUL would cut the text that the parser sees short of the text that is stored.
    if (trimmed.find('\0') != std::string::npos) return Fail(kProxyInvalid);
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // No scheme guessing: "host:port" alone is not an address.
    if (!url ||
        curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return Fail(kProxyInvalid);
    }
    const std::string scheme = lowerASCII(urlPart(url.get(), CURLUPART_SCHEME));
    if (scheme.empty() || urlPart(url.get(), CURLUPART_HOST).empty()) return Fail(kProxyInvalid);
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") {
        return Fail(kProxyScheme);
    }
    return trimmed;
}

std::string NormalizeUITheme(std::string_view text) {
    const std::string t = lowerASCII(trimSpace(text));
    if (t == "dark" || t == "night" || t == "b") return "dark";
    if (t == "system" || t == "auto" || t == "follow") return "system";
    return "light";
}

std::string NormalizeUILayout(std::string_view text) {
    return lowerASCII(trimSpace(text)) == "compact" ? "compact" : "standard";
}

std::string normalizeConfigLang(std::string_view text) {
    const std::string_view t = trimSpace(text);
    const std::string lower = lowerASCII(t);
    if (t.empty() || lower == "zh" || lower == "zh-cn" || lower == "zh-hans") return "zh-CN";
    return std::string(t);
}

// ---- start at login ----

Status ApplyAutostart(bool on) {
    const std::string place = autostartPlace();
    if (place.empty()) return Fail("autostart: no per-user configuration directory");
    const auto done = on ? platform::Autostart::Enable(platform::ExecutablePath(), place)
                         : platform::Autostart::Disable(place);
    if (!done) return Fail(done.error());
    return {};
}

}  // namespace utils
