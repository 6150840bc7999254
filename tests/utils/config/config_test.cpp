#include "app/utils/config/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "app/utils/config/profiles.h"
#include "platform/autostart.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

#ifdef _WIN32
#include <sddl.h>
#endif

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;
using testsys::kWindows;
using testsys::PosixMode;

const std::vector<std::string> kSevenRules = {".git/**", "**/.git/**",   "**/*.tmp",    "**/*.part",
                                              "**/~$*",  "**/Thumbs.db", "**/.DS_Store"};

class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { LoadConfig(); }
    fs::path userFile() const { return env.configHome() / "Korvex" / "config" / "config.json"; }
    void writeDoc(const std::string& text) {
        WriteFile(userFile(), text);
        LoadConfig();
    }
    json storedDoc() const { return json::parse(ReadFile(userFile())); }

    testsupport::TempEnv env;
    testsys::ScopedUserRegistry registry;  // every save applies the autostart setting
};

// A record as the settings view sends it when the user changes nothing unusual.
SettingsDTO plainRecord() {
    SettingsDTO r;
    r.Lang = "en";
    r.CloseToTray = true;
    r.NotifyUploadDone = true;
    r.UploadConcurrency = 3;
    r.DefaultParentID = 42;
    r.HashVerifyEnabled = true;
    r.HashAlgorithm = "md5";
    r.AutoCopyOnComplete = true;
    r.DefaultLinkFormat = "markdown";
    r.HotkeyEnabled = true;
    r.HotkeyUpload = "Ctrl+Alt+U";
    r.UILayout = "Compact";
    r.UITheme = "night";
    return r;
}

TEST_F(ConfigTest, WithoutAFileEveryKeyTakesItsDefaultAndNothingIsCreated) {
    const ConfigPtr c = LoadConfig();
    EXPECT_FALSE(c->Debug);
    EXPECT_EQ(c->Lang, "zh-CN");
    EXPECT_EQ(c->SiteBaseURL, DefaultSiteURL());
    EXPECT_EQ(c->UploadConc, 1);
    EXPECT_EQ(c->DefaultParentID, 0);
    EXPECT_TRUE(c->CloseToTray);
    EXPECT_TRUE(c->NotifyUploadDone);
    EXPECT_FALSE(c->Autostart);
    EXPECT_FALSE(c->ProxyEnabled);
    EXPECT_EQ(c->ProxyURL, "");
    EXPECT_TRUE(c->HashVerifyEnabled);
    EXPECT_EQ(c->HashAlgorithm, "md5");
    EXPECT_TRUE(c->AutoCopyOnComplete);
    EXPECT_EQ(c->DefaultLinkFormat, "direct");
    EXPECT_TRUE(c->CopyAsTSV);
    EXPECT_TRUE(c->HotkeyEnabled);
    EXPECT_EQ(c->HotkeyUpload, "Ctrl+Shift+Q");
    EXPECT_FALSE(c->ClipboardWatch);
    EXPECT_TRUE(c->ClipboardPrompt);
    EXPECT_EQ(c->UILayout, "standard");
    EXPECT_EQ(c->UITheme, "light");
    EXPECT_EQ(c->SyncIgnoreRules, kSevenRules);
    EXPECT_TRUE(fs::is_empty(env.configHome()));
    EXPECT_TRUE(fs::is_empty(env.workDir()));
}

TEST_F(ConfigTest, BrokenDocumentsLoadAsDefaultsAndAreLeftAlone) {
    const RuntimeConfig defaults = *LoadConfig();
    for (const char* text : {
             "garbage{",
             "",
             "null",
             "[1, 2, 3]",
             "\"config\"",
             "42",
             R"({"app": {"lang": "en", "debug": tr)",
             "\xff\xfe{}",
             R"({"app": [], "upload": {"concurrency": "4", "default_parent_id": "7",
                 "hash_verify_enabled": "false", "hash_algorithm": 7, "default_link_format": "   "},
                 "system": {"close_to_tray": "false", "ui_theme": null, "ui_layout": 3},
                 "proxy": "socks5://x:1", "hotkey": {"enabled": 0, "upload_clipboard": ""},
                 "clipboard": {"watch_image": "true"}, "sync": {"ignore_rules": "**"}})",
         }) {
        writeDoc(text);
        EXPECT_EQ(*GetConfig(), defaults) << text;
        EXPECT_EQ(ReadFile(userFile()), text);
    }
}

TEST_F(ConfigTest, ValuesAreConvertedTrimmedAndNormalised) {
    using Read = std::function<json(const RuntimeConfig&)>;
    const Read conc = [](const RuntimeConfig& c) { return json(c.UploadConc); };
    const Read parent = [](const RuntimeConfig& c) { return json(c.DefaultParentID); };
    const Read rules = [](const RuntimeConfig& c) { return json(c.SyncIgnoreRules); };
    struct Case {
        const char* doc;
        Read read;
        json want;
    };
    const Case cases[] = {
        {R"({"upload": {"concurrency": 2.9}})", conc, 2},
        {R"({"upload": {"concurrency": 0}})", conc, 1},
        {R"({"upload": {"concurrency": -3}})", conc, 1},
        {R"({"upload": {"concurrency": "4"}})", conc, 1},
        {R"({"upload": {"concurrency": 1e3}})", conc, 1000},
        {R"({"upload": {"default_parent_id": -12.7}})", parent, -12},
        {R"({"upload": {"default_parent_id": 9007199254740993}})", parent, 9007199254740993LL},
        {R"({"upload": {"default_parent_id": 18446744073709551615}})", parent, INT64_MAX},
        {R"({"system": {"close_to_tray": "false"}})",
         [](const RuntimeConfig& c) { return json(c.CloseToTray); }, true},
        {R"({"app": {"lang": "  ZH-Hans "}})", [](const RuntimeConfig& c) { return json(c.Lang); }, "zh-CN"},
        {R"({"app": {"lang": "EN"}})", [](const RuntimeConfig& c) { return json(c.Lang); }, "EN"},
        {R"({"upload": {"hash_algorithm": " sha1 "}})",
         [](const RuntimeConfig& c) { return json(c.HashAlgorithm); }, "sha1"},
        {R"({"hotkey": {"upload_clipboard": "  Alt+F1\t"}})",
         [](const RuntimeConfig& c) { return json(c.HotkeyUpload); }, "Alt+F1"},
        {R"({"proxy": {"url": " http://p:1 "}})", [](const RuntimeConfig& c) { return json(c.ProxyURL); },
         "http://p:1"},
        {R"({"system": {"ui_theme": "Night", "ui_layout": " COMPACT "}})",
         [](const RuntimeConfig& c) {
             return json({c.UITheme, c.UILayout});
         },
         json({"dark", "compact"})},
        {R"({"sync": {"ignore_rules": []}})", rules, kSevenRules},
        {R"({"sync": {"ignore_rules": [" ", 3]}})", rules, json({".git/**", "**/*.tmp"})},
        {R"({"sync": {"ignore_rules": ["  *.bak ", null, "b/**"]}})", rules, json({"*.bak", "b/**"})},
        {R"({"site": {"base_url": "http://elsewhere.test"}})",
         [](const RuntimeConfig& c) { return json(c.SiteBaseURL); }, DefaultSiteURL()},
    };
    for (const Case& c : cases) {
        writeDoc(c.doc);
        EXPECT_EQ(c.read(*GetConfig()), c.want) << c.doc;
    }
}

TEST(ConfigNormalise, ThemeLayoutAndLanguage) {
    struct Case {
        const char* in;
        const char* theme;
        const char* layout;
        const char* lang;
    };
    for (const Case& c :
         {Case{"", "light", "standard", "zh-CN"}, Case{" Dark ", "dark", "standard", "Dark"},
          Case{"b", "dark", "standard", "b"}, Case{"AUTO", "system", "standard", "AUTO"},
          Case{"follow", "system", "standard", "follow"}, Case{"d", "light", "standard", "d"},
          Case{"compact", "light", "compact", "compact"}, Case{"zh", "light", "standard", "zh-CN"},
          Case{" zh-CN\t", "light", "standard", "zh-CN"}, Case{"en-US", "light", "standard", "en-US"}}) {
        EXPECT_EQ(NormalizeUITheme(c.in), c.theme) << c.in;
        EXPECT_EQ(NormalizeUILayout(c.in), c.layout) << c.in;
        EXPECT_EQ(normalizeConfigLang(c.in), c.lang) << c.in;
    }
}

TEST(ConfigProxy, AddressesAreCheckedAndKeptAsWritten) {
    const std::string invalid = "代理 URL 无效";
    const std::string scheme = "代理仅支持 http/https/socks5";
    struct Case {
        std::string in;
        std::string result;  // the stored address, or the error text
        bool ok;
    };
    for (const Case& c : {
             Case{"", "", true},
             Case{"   ", "", true},
             Case{" http://127.0.0.1:7890 ", "http://127.0.0.1:7890", true},
             Case{"https://user:pa%40ss@proxy.test:443", "https://user:pa%40ss@proxy.test:443", true},
             Case{"SoCkS5H://Proxy.Test:1080", "SoCkS5H://Proxy.Test:1080", true},
             Case{"socks5://[::1]:1080", "socks5://[::1]:1080", true},
             Case{"127.0.0.1:8080", invalid, false},
             Case{"localhost:8080", invalid, false},
             Case{"proxy.test", invalid, false},
             Case{"http://", invalid, false},
             Case{"://proxy.test:1", invalid, false},
             Case{"http://a b:1", invalid, false},
             Case{std::string("http://p:1\0@evil", 16), invalid, false},
             Case{"ftp://proxy.test:21", scheme, false},
             Case{"socks4://proxy.test:1080", scheme, false},
         }) {
        const Result<std::string> r = ValidateProxyURL(c.in);
        ASSERT_EQ(r.has_value(), c.ok) << c.in;
        EXPECT_EQ(r ? *r : r.error().message(), c.result) << c.in;
    }
}

TEST_F(ConfigTest, SavingWritesTheRecordAndKeepsEveryOtherKey) {
    writeDoc(R"({"upload": {"concurrency": 3, "chunk_size": 9},
                 "system": {"compact_window_pos": true, "compact_window_x": 10, "autostart": true},
                 "site": {"active_profile_id": "p2", "profiles": [{"id": "p2"}]},
                 "sync": {"ignore_rules": ["keep/**"]},
                 "future": {"x": "<&>"}})");
    SettingsDTO r = plainRecord();
    r.UploadConcurrency = 0;
    r.HashAlgorithm = "  ";
    r.DefaultLinkFormat = " html ";
    ASSERT_TRUE(SaveSettings(r));

    const json doc = storedDoc();
    EXPECT_EQ(doc["upload"]["concurrency"], 3);
    EXPECT_EQ(doc["upload"]["chunk_size"], 9);
    EXPECT_EQ(doc["upload"]["default_parent_id"], 42);
    EXPECT_FALSE(doc["upload"].contains("hash_algorithm"));
    EXPECT_EQ(doc["upload"]["default_link_format"], "html");
    EXPECT_EQ(doc["system"]["compact_window_x"], 10);
    EXPECT_EQ(doc["system"]["autostart"], false);
    EXPECT_EQ(doc["system"]["ui_layout"], "compact");
    EXPECT_EQ(doc["system"]["ui_theme"], "dark");
    EXPECT_EQ(doc["site"]["active_profile_id"], "p2");
    EXPECT_EQ(doc["sync"]["ignore_rules"], json({"keep/**"}));
    EXPECT_EQ(doc["future"]["x"], "<&>");
    EXPECT_EQ(doc["app"], json({{"debug", false}, {"lang", "en"}}));
    EXPECT_EQ(doc["hotkey"]["upload_clipboard"], "Ctrl+Alt+U");

    const std::string text = ReadFile(userFile());
    EXPECT_TRUE(text.starts_with("{\n  \"app\": {\n    \"debug\": false,")) << text;
    EXPECT_NE(text.find(R"("x": "\u003c\u0026\u003e")"), std::string::npos);
    EXPECT_NE(text.back(), '\n');

    // The snapshot follows the file; the UI reads back what it saved.
    const SettingsDTO back = SettingsSnapshot();
    EXPECT_EQ(back.Lang, "en");
    EXPECT_EQ(back.UploadConcurrency, 3);
    EXPECT_EQ(back.DefaultLinkFormat, "html");
    EXPECT_EQ(back.UITheme, "dark");
    EXPECT_EQ(back.SyncIgnoreRules, std::vector<std::string>{"keep/**"});

    r.SyncIgnoreRules = std::vector<std::string>{};
    ASSERT_TRUE(SaveSettings(r));
    EXPECT_EQ(storedDoc()["sync"]["ignore_rules"], json::array());
}

TEST_F(ConfigTest, NewFileIsPrivateAndReplacedWhole) {
    ASSERT_TRUE(SaveSettings(plainRecord()));
    if (!kWindows) {
        EXPECT_EQ(PosixMode(userFile()), 0600u);
        EXPECT_EQ(PosixMode(userFile().parent_path()), 0700u);
        EXPECT_EQ(PosixMode(userFile().parent_path().parent_path()), 0700u);
    }
    ASSERT_TRUE(SaveSettings(plainRecord()));
    // Only the document itself: no temporary files left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(userFile().parent_path()), fs::directory_iterator()), 1);
}

// A link in the file's place (planted, or made by the user) is replaced by the new file, never
// followed: what it points to is left as it was.
TEST_F(ConfigTest, SavingReplacesALinkAndNeverWritesThroughIt) {
    if (kWindows) GTEST_SKIP() << "symbolic links: the C++ library cannot make them on Windows, nor can Wine";
    const fs::path target = env.root() / "dotfiles" / "bashrc";
    WriteFile(target, "export PATH=/usr/bin\n");
    fs::create_directories(userFile().parent_path());
    fs::create_symlink(target, userFile());
    LoadConfig();
    ASSERT_TRUE(SaveSettings(plainRecord()));
    EXPECT_FALSE(fs::is_symlink(userFile()));
    EXPECT_EQ(storedDoc()["upload"]["default_parent_id"], 42);
    EXPECT_EQ(PosixMode(userFile()), 0600u);
    EXPECT_EQ(ReadFile(target), "export PATH=/usr/bin\n");
}

// A candidate in or above the working directory, or beside the executable, is used only when it and
// its folder are this user's and nobody else may write them; a refused one is logged with the reason
// and the next candidate is taken.
TEST_F(ConfigTest, CandidatesOthersCouldHavePlantedAreRefused) {
    if (kWindows)
        GTEST_SKIP() << "POSIX owners and modes (Windows: CandidatesInFoldersOthersCanWriteAreRefused)";
    const fs::path cwdFile = env.workDir() / "config" / "config.json";
    const fs::path parentFile = env.root() / "config" / "config.json";
    const bool root = testsys::RunsAsRoot();
    struct Case {
        const char* name;
        std::function<void()> plant;
        const char* reason;  // "" when the candidate is used
    };
    const auto chmodAt = [](fs::path p, unsigned mode) {
        return [p, mode] { fs::permissions(p, fs::perms(mode)); };
    };
    const auto chownAt = [](fs::path p) { return [p] { ASSERT_TRUE(testsys::GiveToOtherUser(p)); }; };
    const std::vector<Case> cases = {
        {"private", [] {}, ""},
        {"folder writable by all", chmodAt(cwdFile.parent_path(), 0777), "other users may write to it"},
        {"folder writable by the group", chmodAt(cwdFile.parent_path(), 0775), "other users may write to it"},
        {"file writable by all", chmodAt(cwdFile, 0666), "other users may write to it"},
        {"folder of another user", chownAt(cwdFile.parent_path()), "it belongs to another user"},
        {"file of another user", chownAt(cwdFile), "it belongs to another user"},
    };
    const testsys::SeparateRuns runs({[&] {
        for (const Case& c : cases) {
            if (!root && std::string_view(c.reason).starts_with("it belongs")) continue;
            fs::remove_all(cwdFile.parent_path());
            WriteFile(cwdFile, R"({"app": {"lang": "en"}})");
            fs::permissions(cwdFile.parent_path(), fs::perms(0755));
            fs::permissions(cwdFile, fs::perms(0644));
            c.plant();
            const bool used = std::string_view(c.reason).empty();
            EXPECT_EQ(fs::path(configPathFrom("")), used ? cwdFile : userFile()) << c.name;
            // The next candidate, in the working directory's parent, is taken when it may be.
            WriteFile(parentFile, "{}");
            if (!used) {
                EXPECT_TRUE(fs::equivalent(configPathFrom(""), parentFile)) << c.name;
            }
            fs::remove(parentFile);
            LoadConfig();
            EXPECT_EQ(GetConfig()->Lang, used ? "en" : "zh-CN") << c.name;
        }
        if (::testing::Test::HasFailure()) std::_Exit(1);  // a forked step reports through its status
    }});
    if (runs.InChild()) return;
    runs.Run(0);
    const std::string log = ReadFile(env.dataDir() / "logs" / "client.log");
    for (const Case& c : cases) {
        if (std::string_view(c.reason).empty() ||
            (!root && std::string_view(c.reason).starts_with("it belongs")))
            continue;
        EXPECT_NE(log.find(std::string("config ") + cwdFile.string() + " not used: "), std::string::npos)
            << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << "\n" << log;
    }
}

#ifdef _WIN32
// Windows: a candidate whose folder's access list lets another account write (Everyone here, as in a
// folder shared on the machine) is refused and the next one taken.
TEST_F(ConfigTest, CandidatesInFoldersOthersCanWriteAreRefused) {
    const fs::path cwdFile = env.workDir() / "config" / "config.json";
    WriteFile(cwdFile, R"({"app": {"lang": "en"}})");
    EXPECT_EQ(fs::path(configPathFrom("")), cwdFile) << "a folder of this user's own";
    const std::vector<BYTE> user = platform::win32::CurrentUserSID().value();
    wchar_t* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &sid));
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;WD)";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    const BOOL set = SetFileSecurityW(cwdFile.parent_path().c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_TRUE(set) << GetLastError();
    EXPECT_EQ(fs::path(configPathFrom("")), userFile()) << "a folder everyone may write";
    LoadConfig();
    EXPECT_EQ(GetConfig()->Lang, "zh-CN");
}
#endif

TEST_F(ConfigTest, ProxyRulesOnSave) {
    SettingsDTO r = plainRecord();
    r.ProxyEnabled = true;
    r.ProxyURL = "   ";
    ASSERT_TRUE(SaveSettings(r));
    EXPECT_EQ(storedDoc()["proxy"], json({{"enabled", false}, {"url", ""}}));

    r.ProxyURL = " SOCKS5h://Proxy.test:1080 ";
    ASSERT_TRUE(SaveSettings(r));
    EXPECT_EQ(storedDoc()["proxy"], json({{"enabled", true}, {"url", "SOCKS5h://Proxy.test:1080"}}));
    EXPECT_TRUE(GetConfig()->ProxyEnabled);

    const std::string before = ReadFile(userFile());
    for (const auto& [url, message] : {std::pair{"proxy.test:8080", "代理 URL 无效"},
                                       std::pair{"ftp://proxy.test:21", "代理仅支持 http/https/socks5"}}) {
        r.ProxyURL = url;
        r.Lang = "fr";
        const Status s = SaveSettings(r);
        ASSERT_FALSE(s) << url;
        EXPECT_EQ(s.error().message(), message);
        EXPECT_EQ(ReadFile(userFile()), before);
        EXPECT_EQ(GetConfig()->Lang, "en");
    }
}

TEST_F(ConfigTest, InvalidProxyCreatesNoFile) {
    SettingsDTO r = plainRecord();
    r.ProxyURL = "localhost:3128";
    ASSERT_FALSE(SaveSettings(r));
    EXPECT_TRUE(fs::is_empty(env.configHome()));
}

TEST_F(ConfigTest, UnwritableLocationFailsAndKeepsTheSnapshot) {
    WriteFile(env.configHome() / "Korvex", "a file where the folder should be");
    const ConfigPtr before = GetConfig();
    const Status s = SaveSettings(plainRecord());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("Korvex"), std::string::npos) << s.error().message();
    EXPECT_EQ(GetConfig(), before);
}

TEST_F(ConfigTest, SnapshotsAreReplacedNeverChanged) {
    const ConfigPtr old = GetConfig();
    ASSERT_TRUE(SaveSettings(plainRecord()));
    EXPECT_EQ(old->Lang, "zh-CN");
    EXPECT_EQ(old->UploadConc, 1);
    EXPECT_EQ(GetConfig()->Lang, "en");
    EXPECT_EQ(GetConfig()->UploadConc, 3);
}

TEST_F(ConfigTest, FileIsFoundBesideTheExecutableThenWorkingDirThenItsParent) {
    const fs::path exeDir = env.root() / "bin";
    const fs::path exeFile = exeDir / "config" / "config.json";
    const fs::path cwdFile = env.workDir() / "config" / "config.json";
    const fs::path parentFile = env.root() / "config" / "config.json";
    for (const fs::path& p : {exeFile, cwdFile, parentFile})
        WriteFile(p, "{}");

    EXPECT_EQ(fs::path(configPathFrom(exeDir.string())), exeFile);
    EXPECT_EQ(fs::path(configPathFrom("")), cwdFile);
    fs::remove(cwdFile);
    EXPECT_TRUE(fs::equivalent(configPathFrom(exeDir.string() + "/elsewhere"), parentFile));
    fs::remove(parentFile);
    EXPECT_EQ(fs::path(configPathFrom("")), userFile());
    // The real executable's folder has no config folder, so the per-user file is the one in use.
    EXPECT_EQ(fs::path(configPath()), userFile());

    if (kWindows) {
        testsupport::SetEnv("APPDATA", std::nullopt);
    } else {
        testsupport::SetEnv("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(fs::path(configPathFrom("")),
                  env.root() / "home" / ".config" / "Korvex" / "config" / "config.json");
        testsupport::SetEnv("HOME", std::nullopt);
    }
    EXPECT_EQ(fs::path(configPathFrom("")), cwdFile);
}

TEST(SettingsRecord, JsonKeysOrderAndStrictReading) {
    SettingsDTO r = plainRecord();
    const ordered_json j = ToJSON(r);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"lang",
                                              "close_to_tray",
                                              "notify_upload_done",
                                              "autostart",
                                              "proxy_enabled",
                                              "proxy_url",
                                              "upload_concurrency",
                                              "default_parent_id",
                                              "debug",
                                              "hash_verify_enabled",
                                              "hash_algorithm",
                                              "auto_copy_on_complete",
                                              "default_link_format",
                                              "copy_as_tsv",
                                              "hotkey_enabled",
                                              "hotkey_upload",
                                              "clipboard_watch",
                                              "clipboard_prompt",
                                              "ui_layout",
                                              "ui_theme",
                                              "sync_ignore_rules"}));
    EXPECT_TRUE(j["sync_ignore_rules"].is_null());

    r.SyncIgnoreRules = std::vector<std::string>{"a/**"};
    SettingsDTO back;
    ASSERT_TRUE(FromJSON(json::parse(ToJSON(r).dump()), back));
    EXPECT_EQ(ToJSON(back), ToJSON(r));

    struct Case {
        const char* text;
        bool ok;
        std::optional<std::vector<std::string>> rules;
    };
    for (const Case& c :
         {Case{R"({"LANG": "en"})", true, std::nullopt},
          Case{R"({"sync_ignore_rules": null})", true, std::nullopt},
          Case{R"({"sync_ignore_rules": []})", true, std::vector<std::string>{}},
          Case{R"({"Sync_Ignore_Rules": ["x"]})", true, std::vector<std::string>{"x"}},
          Case{R"({"sync_ignore_rules": "x"})", false, std::nullopt},
          Case{R"({"upload_concurrency": "3"})", false, std::nullopt},
          Case{R"({"upload_concurrency": 2.5})", false, std::nullopt},
          Case{R"({"autostart": 1})", false, std::nullopt}, Case{R"([])", false, std::nullopt}}) {
        SettingsDTO s;
        const Status st = FromJSON(json::parse(c.text), s);
        EXPECT_EQ(st.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(s.SyncIgnoreRules, c.rules) << c.text;
        }
    }
    SettingsDTO s;
    ASSERT_TRUE(FromJSON(json::parse(R"({"LANG": "en", "upload_concurrency": 4})"), s));
    EXPECT_EQ(s.Lang, "en");
    EXPECT_EQ(s.UploadConcurrency, 4);
}

// What a session manager does with the Exec value: undo the string escapes, then take the one
// quoted argument apart.
std::string execArgument(const std::string& value) {
    std::string unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            unescaped += value[i];
            continue;
        }
        const char next = value[++i];
        unescaped += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    }
    EXPECT_TRUE(unescaped.size() >= 2 && unescaped.front() == '"' && unescaped.back() == '"') << unescaped;
    std::string arg;
    for (size_t i = 1; i + 1 < unescaped.size(); ++i) {
        char c = unescaped[i];
        if (c == '\\') {
            c = unescaped[++i];
        } else if (c == '%') {
            EXPECT_EQ(unescaped[++i], '%') << "field code in " << unescaped;
        } else {
            EXPECT_TRUE(c != '"' && c != '`' && c != '$') << "unescaped " << c << " in " << unescaped;
        }
        arg += c;
    }
    return arg;
}

TEST(AutostartEntry, ExecRunsExactlyTheExecutable) {
    if (kWindows) GTEST_SKIP() << "a desktop entry's Exec value is Linux's (the Run value: tests/platform)";
    for (const std::string path :
         {"/usr/bin/korvex", "/opt/Korvex Desktop/korvex", "/home/a/it's $HOME/`x`",
          "/home/a/50% \"off\"/back\\slash", "/tmp/tab\there/new\nline", "/tmp/#;&|<>*?()~"}) {
        const std::string value = platform::Autostart::ExecValue(path);
        EXPECT_EQ(value.find('\n'), std::string::npos) << value;
        EXPECT_EQ(execArgument(value), path) << value;
    }
}

// The program that the user's autostart entry starts, or nullopt when there is none: the desktop entry
// in the autostart folder, or the Run value under HKEY_CURRENT_USER (a quoted path).
std::optional<std::string> autostartProgram(const fs::path& configHome) {
    if (kWindows) {
        const std::optional<std::string> value = testsys::ScopedUserRegistry::Value(
            "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "KorvexDesktop");
        if (!value) return std::nullopt;
        EXPECT_TRUE(value->size() >= 2 && value->front() == '"' && value->back() == '"') << *value;
        return value->substr(1, value->size() - 2);
    }
    const fs::path entry = configHome / "autostart" / "KorvexDesktop.desktop";
    if (!fs::exists(entry)) return std::nullopt;
    const std::string text = ReadFile(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    for (const char* line :
         {"\nType=Application\n", "\nName=Korvex Desktop\n", "\nX-GNOME-Autostart-enabled=true\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    const size_t exec = text.find("\nExec=");
    EXPECT_NE(exec, std::string::npos) << text;
    if (exec == std::string::npos) return "";
    return execArgument(text.substr(exec + 6, text.find('\n', exec + 1) - exec - 6));
}

TEST_F(ConfigTest, AutostartFollowsTheSavedSetting) {
    ASSERT_TRUE(ApplyAutostart(false)) << "removing a missing entry succeeds";

    SettingsDTO r = plainRecord();
    r.Autostart = true;
    ASSERT_TRUE(SaveSettings(r));
    EXPECT_EQ(autostartProgram(env.configHome()), platform::ExecutablePath());
    EXPECT_TRUE(storedDoc()["system"]["autostart"].get<bool>());

    r.Autostart = false;
    ASSERT_TRUE(SaveSettings(r));
    EXPECT_EQ(autostartProgram(env.configHome()), std::nullopt);
}

TEST_F(ConfigTest, AutostartFailureDoesNotFailTheSave) {
    if (kWindows) {
        registry.RefuseKeysBelow("Software\\Microsoft\\Windows\\CurrentVersion");
    } else {
        WriteFile(env.configHome() / "autostart", "not a folder");
    }
    SettingsDTO r = plainRecord();
    r.Autostart = true;
    EXPECT_FALSE(ApplyAutostart(true));
    ASSERT_TRUE(SaveSettings(r));
    EXPECT_TRUE(GetConfig()->Autostart);
}

// Profile changes and settings saves from different threads, while another thread keeps reading the
// file and loading the configuration: no writer loses another's change, no reader ever sees a partial
// document and no load falls back to the defaults.
TEST_F(ConfigTest, ParallelProfileAndSettingsSavesLoseNothing) {
    ASSERT_TRUE(SaveSettings(plainRecord()));
    constexpr int kRounds = 25;
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0}, badLoads{0};
    std::thread reader([&] {
        while (writing.load()) {
            const Result<json> doc = ParseJSON(testsys::ReadSharing(userFile()));
            if (!doc || !doc->is_object() || !doc->contains("app")) badReads.fetch_add(1);
            if (LoadConfig()->Lang != "en") badLoads.fetch_add(1);
            // Windows replaces no file that anyone holds open, so a reader that never lets go would
            // starve the writers (who try again for two seconds): this one pauses between reads.
            if (kWindows) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread profiles([&] {
        for (int i = 0; i < kRounds; ++i) {
            const Result<SiteProfile> added = AddProfile("account " + std::to_string(i), "https://x.test");
            EXPECT_TRUE(added) << added.error().message();
        }
    });
    std::thread settings([&] {
        for (int i = 1; i <= kRounds; ++i) {
            SettingsDTO r = plainRecord();
            r.DefaultParentID = i;
            const Status saved = SaveSettings(r);
            EXPECT_TRUE(saved) << saved.error().message();
        }
    });
    profiles.join();
    settings.join();
    writing.store(false);
    reader.join();

    EXPECT_EQ(badReads.load(), 0);
    EXPECT_EQ(badLoads.load(), 0);
    EXPECT_EQ(ListProfiles().size(), 1u + kRounds);
    EXPECT_EQ(storedDoc()["upload"]["default_parent_id"], kRounds);
    EXPECT_EQ(GetConfig()->DefaultParentID, kRounds);
}

}  // namespace
}  // namespace utils
