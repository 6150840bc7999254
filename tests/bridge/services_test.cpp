// The bound services driven through the spawned harness against the site simulator, as the UI and
// outside suites drive them.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/utils/imaging/image.h"
#include "tests/bridge/harness_process.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"
#include "tools/devsite/updates.h"
#include "tools/devsite/uploads.h"

namespace {

using harnesstest::HarnessProcess;
using harnesstest::json;
using namespace std::chrono_literals;

// Each test gets its own home folder and site simulator and spawns its own harness on top of them.
// The usual order is to sign in, note h.count(), make the call and then wait for an event from
// that count on.
class ServicesThroughHarness : public ::testing::Test {
  protected:
    ServicesThroughHarness() {
        // A spawned harness takes over this environment, so the desktop's session bus address has
        // to go before the first one starts.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        EXPECT_FALSE(site.startError().has_value());
    }

    // Unwraps a reply: an error fails the test but does not stop it, and a reply without a result
    // gives null. Tests of refused calls read the error from h.call() directly instead.
    static json result(const json& reply) {
        EXPECT_FALSE(reply.contains("error")) << reply.dump();
        return reply.contains("result") ? reply["result"] : json();
    }

    // The simulator knows the answer to the captcha behind key, so the answer and its key go into
    // the login together. A failed ASSERT leaves this helper, not the calling test.
    void signIn(HarnessProcess& h) {
        const json captcha = result(h.call("auth.Service.FetchCaptcha"));
        ASSERT_EQ(captcha["success"], true) << captcha.dump();
        const std::string key = captcha["key"];
        // The true asks for the session to be kept on disk, which lets a later run go on without
        // signing in, as in AnUploadCutShortByAKillIsResumedByTheNextRun.
        const json login =
            result(h.call("auth.Service.Login", {devsite::kDemoUsername, devsite::kDemoPassword, true,
                                                 site.captchaAnswer(key), key}));
        ASSERT_EQ(login["success"], true) << login.dump();
        EXPECT_EQ(login["username"], devsite::kDemoUsername);
    }

    std::string writePNG(const std::string& name) {
        const auto png = utils::EncodePNG(utils::MakeImage(8, 6, 200, 30, 30));
        EXPECT_TRUE(png.has_value());
        const auto path = env.root() / name;
        testsupport::WriteFile(path, *png);
        return path.string();
    }

    size_t updateChecksSeen() {
        size_t n = 0;
        for (const auto& r : site.requests())
            if (r.path == "/api/public/desktop-client/update-check") ++n;
        return n;
    }

    testsupport::TempEnv env;
    devsite::Server site;
};

TEST_F(ServicesThroughHarness, SignInGivesTheSessionSummaryAndProfilesFollow) {
    HarnessProcess h(site.baseURL());
    EXPECT_EQ(result(h.call("auth.Service.GetSession"))["logged_in"], false);
    signIn(h);
    const json session = result(h.call("auth.Service.GetSession"));
    EXPECT_EQ(session["logged_in"], true);
    EXPECT_EQ(session["username"], devsite::kDemoUsername);
    EXPECT_EQ(session["version"], "2.9.1");
    EXPECT_EQ(session["base_url"], site.baseURL());

    const json added = result(h.call("auth.Service.AddProfile", {"Shop two", "https://elsewhere.example"}));
    ASSERT_TRUE(added.contains("id")) << added.dump();
    EXPECT_EQ(added["base_url"], "https://elsewhere.example");
    EXPECT_EQ(result(h.call("auth.Service.ListProfiles")).size(), 2u);
    // Switching keeps talking to the service's own address, whatever the profile says.
    const json switched = result(h.call("auth.Service.SwitchProfile", {added["id"]}));
    EXPECT_EQ(switched["success"], true) << switched.dump();
    EXPECT_EQ(result(h.call("auth.Service.GetSession"))["base_url"], site.baseURL());
    EXPECT_EQ(result(h.call("auth.Service.GetSession"))["logged_in"], false);
    // One argument is given, so the call is refused while its arguments are decoded.
    EXPECT_EQ(h.call("auth.Service.Login", {"demo"})["error"], "argument 2: missing, expected string");
}

// A folder with a subfolder goes up whole: every file once, under its own name, each in the list as
// done with its link.
TEST_F(ServicesThroughHarness, AFolderIsUploadedWhole) {
    const std::filesystem::path folder = env.root() / "货品 photos";
    std::filesystem::create_directories(folder / "细节");
    const std::vector<std::string> names = {"主图.png", "side.png", "细节/close.png"};
    std::map<std::string, std::string> bytes;
    for (size_t i = 0; i < names.size(); ++i) {
        // Widths 9, 10 and 11 give three different pictures, so a mix-up of contents between names
        // would be noticed below.
        const auto png = utils::EncodePNG(utils::MakeImage(9 + static_cast<int>(i), 7, 40, 90, 200));
        ASSERT_TRUE(png.has_value());
        // Going through u8string has the name read as UTF-8 on each platform; a path made from
        // plain chars would use the system's own narrow encoding.
        testsupport::WriteFile(
            folder / std::filesystem::path(std::u8string(names[i].begin(), names[i].end())), *png);
        // Keyed by the last part of the path, as the site reports files without their folder:
        // 细节/close.png is looked up as close.png.
        bytes[std::filesystem::path(std::u8string(names[i].begin(), names[i].end())).filename().string()] =
            *png;
    }
    HarnessProcess h(site.baseURL());
    signIn(h);
    // One path goes in and three tasks come out: the folder is expanded when it is added.
    const json added =
        result(h.call("upload.Service.AddFiles", {json::array({h.pathFor(folder.string())}), 0}));
    ASSERT_EQ(added.size(), names.size()) << added.dump();
    // Noted before the start, so that an event sent before waitEvent is called still counts and
    // older ones do not.
    const size_t from = h.count();
    EXPECT_EQ(result(h.call("upload.Service.StartUpload", {0}))["success"], true);
    ASSERT_FALSE(h.waitEvent("upload:queue_idle", {}, from, 60s).is_null());

    const json tasks = result(h.call("upload.Service.ListTasks"));
    ASSERT_EQ(tasks.size(), names.size()) << tasks.dump();
    for (const json& t : tasks) {
        EXPECT_EQ(t["status"], "done") << t.dump();
        EXPECT_FALSE(t.value("direct_link", "").empty()) << t.dump();
    }
    std::map<std::string, int> stored;
    for (const devsite::UploadTaskReport& t : site.uploads().report().tasks) {
        if (!t.merged) continue;
        ++stored[t.filename];
        // EXPECT_TRUE on the comparison keeps the binary contents out of a failure message.
        EXPECT_TRUE(testsupport::ReadFile(t.assembledPath) == bytes[t.filename]) << t.filename;
    }
    // Going by the expected names catches a missing file as well: stored[name] is then 0.
    for (const auto& [name, content] : bytes)
        EXPECT_EQ(stored[name], 1) << name;
}

// The harness killed in the middle of a chunked upload: the next run over the same data folder
// resumes the site's task, and the site ends with the file once, byte for byte.
TEST_F(ServicesThroughHarness, AnUploadCutShortByAKillIsResumedByTheNextRun) {
    constexpr int64_t kChunk = 64 * 1024;
    // Set before the first run, this makes the file span at least 12 chunks: 12 * 64 KiB is 786432
    // bytes.
    site.uploads().setConfig({{"chunk_size", kChunk}});
    // The fourth chunk waits long enough for the kill to land in the middle of the upload.
    devsite::ChunkFault slow;
    slow.chunkIndex = 3;
    slow.kind = devsite::ChunkFault::Kind::Delay;
    slow.delayMs = 4000;
    site.uploads().addChunkFault(slow);
    std::string content;
    // The numbers 0, 7919, 15838 and so on do not repeat, so chunks differ and one put in the
    // wrong place would change the compared bytes.
    for (int i = 0; content.size() < 12 * kChunk; ++i)
        content += std::to_string(i * 7919) + ",";
    const std::filesystem::path file = env.root() / "large.png";
    testsupport::WriteFile(file, content);
    {
        // The block ends this harness before the second one starts, so the two never use the data
        // folder together.
        HarnessProcess first(site.baseURL());
        signIn(first);
        ASSERT_EQ(
            result(first.call("upload.Service.AddFiles", {json::array({first.pathFor(file.string())}), 0}))
                .size(),
            1u);
        const size_t from = first.count();
        EXPECT_EQ(result(first.call("upload.Service.StartUpload", {0}))["success"], true);
        // Progress above 0 means that part of the file has gone out, so there is something to
        // resume.
        ASSERT_FALSE(
            first
                .waitEvent(
                    "upload:progress", [](const json& d) { return d.value("progress", 0) > 0; }, from, 60s)
                .is_null());
        // SIGKILL cannot be caught: no shutdown code runs, and the next run finds only what was
        // already on disk.
        first.signal(SIGKILL);
        ASSERT_TRUE(first.waitExit(30s).has_value());
    }
    HarnessProcess second(site.baseURL());
    // This run neither signs in nor calls StartUpload; it has to pick up both from the data
    // folder. Events are searched from 0, as the upload may finish at any time after the start.
    ASSERT_FALSE(second.waitEvent("upload:complete", {}, 0, 60s).is_null());
    const json tasks = result(second.call("upload.Service.ListTasks"));
    ASSERT_EQ(tasks.size(), 1u) << tasks.dump();
    EXPECT_EQ(tasks[0]["status"], "done") << tasks.dump();

    int merged = 0;
    const devsite::UploadReport report = site.uploads().report();
    for (const devsite::UploadTaskReport& t : report.tasks) {
        if (!t.merged) continue;
        ++merged;
        EXPECT_TRUE(testsupport::ReadFile(t.assembledPath) == content);
    }
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(report.tasks.size(), 1u) << "the second run started a new site task instead of resuming";
}

TEST_F(ServicesThroughHarness, SettingsSaveNormalisesTheHotkeyRefusesABadProxyAndAnnouncesLayoutAndTheme) {
    HarnessProcess h(site.baseURL());
    json record = result(h.call("settings.Service.GetSettings"));
    record["hotkey_upload"] = "shift + ctrl + a";
    record["ui_layout"] = "compact";
    record["ui_theme"] = "dark";
    const size_t from = h.count();
    EXPECT_EQ(result(h.call("settings.Service.SaveSettings", {record}))["success"], true);
    EXPECT_FALSE(h.waitEvent(
                      "ui:layout_changed", [](const json& d) { return d == "compact"; }, from)
                     .is_null());
    EXPECT_FALSE(h.waitEvent("ui:theme_changed", {}, from).is_null());
    // The combination typed as "shift + ctrl + a" is stored with Ctrl first, without spaces and
    // with capitals.
    EXPECT_EQ(result(h.call("settings.Service.GetSettings"))["hotkey_upload"], "Ctrl+Shift+A");

    record["proxy_enabled"] = true;
    record["proxy_url"] = "ftp://proxy.example:21";
    // A value the service refuses comes back as a result with success false and a message, and the
    // save is dropped, so proxy_enabled is still false afterwards. An argument of the wrong type
    // is a call error instead.
    const json refused = result(h.call("settings.Service.SaveSettings", {record}));
    EXPECT_EQ(refused["success"], false);
    EXPECT_FALSE(refused.value("message", "").empty());
    EXPECT_EQ(result(h.call("settings.Service.GetSettings"))["proxy_enabled"], false);
    EXPECT_EQ(h.call("settings.Service.SaveSettings", {"not a record"})["error"],
              "argument 1: expected object");
}

TEST_F(ServicesThroughHarness, ClipboardPastesFilesAndImagesIntoTheWaitingList) {
    HarnessProcess h(site.baseURL());
    signIn(h);
    const std::string a = writePNG("a.png"), b = writePNG("b.png");
    ASSERT_TRUE(result(h.call("shell.SetClipboardFiles", {json::array({a, b})})).is_null());
    size_t from = h.count();
    json pasted = result(h.call("clipboard.Service.PasteToWaitingQueue", {-1}));
    EXPECT_EQ(pasted, json({{"success", true}, {"message", "已加入待上传队列"}, {"count", 2}}));
    EXPECT_FALSE(h.waitEvent(
                      "upload:queue_changed", [](const json& d) { return d["waiting"] == 2; }, from)
                     .is_null());

    ASSERT_TRUE(result(h.call("shell.SetClipboardImage", {a})).is_null());
    pasted = result(h.call("clipboard.Service.PasteToWaitingQueue", {-1}));
    EXPECT_EQ(pasted["count"], 1);
    // Two files from the first paste plus one image: a.png counts again, as the pasted image is a
    // new entry.
    EXPECT_EQ(result(h.call("upload.Service.WaitingCount")), 3);

    // Nothing to paste is an ordinary result with count 0, not a call error.
    ASSERT_TRUE(result(h.call("shell.SetClipboardText", {"just words"})).is_null());
    pasted = result(h.call("clipboard.Service.PasteToWaitingQueue", {-1}));
    EXPECT_EQ(pasted,
              json({{"success", false}, {"message", "剪贴板中没有可上传的文件或图片"}, {"count", 0}}));
    EXPECT_EQ(h.call("shell.SetClipboardImage", {"/no/such.png"}).contains("error"), true);
}

TEST_F(ServicesThroughHarness, HotkeyPressUploadsTheClipboardImageOnceAfterReloads) {
    HarnessProcess h(site.baseURL());
    signIn(h);
    // Both loops on; the save reloads the service, and two more reloads follow.
    json record = result(h.call("settings.Service.GetSettings"));
    record["clipboard_watch"] = true;
    record["clipboard_prompt"] = true;
    ASSERT_EQ(result(h.call("settings.Service.SaveSettings", {record}))["success"], true);
    // If a reload left the earlier hotkey registration in place, the single press below would be
    // answered more than once.
    ASSERT_TRUE(result(h.call("clipboard.Service.Reload")).is_null());
    ASSERT_TRUE(result(h.call("clipboard.Service.Reload")).is_null());

    const size_t from = h.count();
    ASSERT_TRUE(result(h.call("shell.SetClipboardImage", {writePNG("shot.png")})).is_null());
    // The watcher sees the new image and, with prompting on, only announces it.
    EXPECT_FALSE(h.waitEvent(
                      "clipboard:image_detected", [](const json& d) { return d["prompt"] == true; }, from)
                     .is_null());
    ASSERT_TRUE(result(h.call("shell.PressHotkey")).is_null());
    const json pressed = h.waitEvent("clipboard:hotkey", {}, from);
    ASSERT_EQ(pressed.value("data", json()).value("success", false), true) << pressed.dump();
    // Counting waits for the upload to end and the queue to go idle, which gives a duplicate time
    // to show up.
    EXPECT_FALSE(h.waitEvent("upload:complete", {}, from, 60s).is_null());
    EXPECT_FALSE(h.waitEvent("upload:queue_idle", {}, from, 60s).is_null());
    // One registration: one press, one upload.
    EXPECT_EQ(h.events("clipboard:hotkey").size(), 1u);
    // One queued event also shows that the watcher's announcement alone did not queue the image.
    EXPECT_EQ(h.events("clipboard:queued").size(), 1u);
}

TEST_F(ServicesThroughHarness, UpdateCheckAsksOnlyWhenSignedInAndHonoursSnoozeAndDismissal) {
    HarnessProcess h(site.baseURL());
    devsite::DesktopRelease release;
    release.latestVersion = "9.9.9";
    release.notice = "新版本";
    release.downloadURL = site.baseURL() + "/download/korvex.deb";
    // The harness asks for the releases of the system it was built for.
    const std::string platform = HarnessProcess::UnderWine() ? "windows" : "linux";
    site.updates().setRelease(platform, release);

    // Signed out, the call still replies without an error, yet no request reaches the site.
    ASSERT_TRUE(result(h.call("updatecheck.Service.CheckUpdateNow")).is_null());
    EXPECT_EQ(updateChecksSeen(), 0u);

    signIn(h);
    size_t from = h.count();
    ASSERT_TRUE(result(h.call("updatecheck.Service.CheckUpdateNow")).is_null());
    const json update = h.waitEvent("update:available", {}, from, 5s);
    ASSERT_FALSE(update.is_null());
    EXPECT_EQ(update["data"].value("latest_version", ""), "9.9.9") << update.dump();
    ASSERT_EQ(updateChecksSeen(), 1u);
    for (const auto& r : site.requests()) {
        if (r.path == "/api/public/desktop-client/update-check") {
            EXPECT_NE(r.query.find("platform=" + platform), std::string::npos);
        }
    }

    // Events of a check are written before its reply: none after the reply means none at all.
    ASSERT_TRUE(result(h.call("updatecheck.Service.DismissUpdateForSession", {"9.9.9"})).is_null());
    from = h.count();
    ASSERT_TRUE(result(h.call("updatecheck.Service.CheckUpdateNow")).is_null());
    ASSERT_TRUE(result(h.call("updatecheck.Service.BeginSession")).is_null());
    ASSERT_TRUE(result(h.call("updatecheck.Service.SnoozeUpdate", {"9.9.9"})).is_null());
    ASSERT_TRUE(result(h.call("updatecheck.Service.CheckUpdateNow")).is_null());
    // Counted over the whole run: the one event is from before the dismissal, so neither the check
    // after it nor the one after BeginSession and the snooze announced 9.9.9 again.
    EXPECT_TRUE(h.events("update:available").size() == 1u);

    // A foreign host is refused with a call error, while the site's own download address is handed
    // to the shell as an event.
    EXPECT_TRUE(h.call("updatecheck.Service.OpenUpgradeURL", {"https://downloads.evil.example/k.deb", ""})
                    .contains("error"));
    from = h.count();
    ASSERT_TRUE(result(h.call("updatecheck.Service.OpenUpgradeURL", {release.downloadURL, ""})).is_null());
    EXPECT_EQ(h.waitEvent("shell:open_url", {}, from, 5s).value("data", ""), release.downloadURL);
}

}  // namespace
