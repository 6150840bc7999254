#include "app/services/clipboard/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <memory>

#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "app/utils/config/hotkey.h"
#include "app/utils/files/file_io.h"
#include "app/utils/imaging/image.h"
#include "platform/clipboard.h"
#include "platform/headless/input.h"
#include "platform/headless/shell_impl.h"
#include "platform/hotkey.h"
#include "tests/services/event_log.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace clipboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 20s;  // only a hang reaches it
// The grab expected both for the text configure() saves by default and for a setting that cannot
// be parsed.
const platform::headless::GrabbedHotkey kDefaultGrab{utils::kModControl | utils::kModShift, 'Q'};

// The upload queue as the clipboard service sees it: records what it was handed, and can refuse or
// hold an enqueue (a slow upload start) until released.
class RecordingQueue {
  public:
    struct Call {
        std::vector<std::string> paths;
        int64_t folderID;
        std::string source;
        bool startNow;
    };

    // Both lambdas capture this, so the queue must outlive each service built from its wiring.
    UploadQueue wiring() {
        return {.EnqueueFiles =
                    [this](const std::vector<std::string>& paths, int64_t folder, const std::string& source) {
                        // EnqueueFiles carries no start flag; it is recorded as true, so a paste,
                        // which must pass false, cannot be mistaken for it.
                        return take({paths, folder, source, true});
                    },
                .Enqueue =
                    [this](const std::vector<std::string>& paths, int64_t folder, const std::string& source,
                           bool startNow) {
                        return take({paths, folder, source, startNow});
                    }};
    }

    // Hands out a copy made under the lock, so a test can read it while a service thread is
    // enqueuing.
    std::vector<Call> calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }
    // The refusal stays for all later calls; an empty message means accept.
    void refuseWith(std::string message) {
        std::lock_guard lock(mu_);
        refusal_ = std::move(message);
    }
    // The next enqueue waits until release() (and tells `entered` when it starts waiting).
    void hold() {
        // The gate is made before held_ is set: a thread that sees held_ as true then also sees
        // the new gate.
        gate_ = std::make_shared<std::promise<void>>();
        held_ = true;
    }
    // Needs a hold() before it, as gate_ is null until then, and works once per hold because a
    // promise takes one value.
    void release() { gate_->set_value(); }
    // May be called once per queue object, since a promise gives out its future a single time.
    std::future<void> entered() { return enteredSignal_.get_future(); }

  private:
    utils::Result<int64_t> take(Call call) {
        // The exchange lets exactly one enqueue per hold() wait; later ones pass. The wait comes
        // before mu_ is locked, so calls() does not block in the meantime.
        if (held_.exchange(false)) {
            enteredSignal_.set_value();
            gate_->get_future().wait();
        }
        std::lock_guard lock(mu_);
        // Recorded before the refusal is looked at, so calls() also lists refused enqueues.
        calls_.push_back(call);
        if (!refusal_.empty()) return utils::Fail(refusal_);
        // Counts paths, not the files inside them: one file and one folder give 2.
        return static_cast<int64_t>(call.paths.size());
    }

    std::mutex mu_;
    std::vector<Call> calls_;  // guarded by mu_
    std::string refusal_;      // guarded by mu_
    std::atomic<bool> held_{false};
    std::shared_ptr<std::promise<void>> gate_;
    // Never renewed, so one RecordingQueue can be held only once; a second hold would set it twice
    // and throw.
    std::promise<void> enteredSignal_;
};

class ClipboardServiceTest : public ::testing::Test {
  protected:
    // The config is loaded first because configure() edits a snapshot of the settings and saves it
    // back.
    void SetUp() override {
        utils::LoadConfig();
        utils::InitLogger();
        platform::headless::ClearClipboard();
        platform::headless::SetClipboardBusy(false);
        // Hotkey and watcher start out off; a test that needs one turns it on before Start().
        configure(false, false, true);
    }

    // Changes these four settings and keeps the rest of the snapshot. The helper returns void
    // because ASSERT_TRUE needs that.
    void configure(bool hotkey, bool watch, bool prompt, const std::string& hotkeyText = "Ctrl+Shift+Q") {
        utils::SettingsDTO s = utils::SettingsSnapshot();
        s.HotkeyEnabled = hotkey;
        s.ClipboardWatch = watch;
        s.ClipboardPrompt = prompt;
        s.HotkeyUpload = hotkeyText;
        ASSERT_TRUE(utils::SaveSettings(s).has_value());
    }

    std::unique_ptr<Service> makeService() {
        // Polling every 5 to 10 ms keeps the tests quick. The shell is attached before the service
        // is handed out, and the test's local service is gone before the fixture's queue and
        // shell.
        auto service = std::make_unique<Service>(
            queue.wiring(),
            ServiceOptions{.hotkeyPoll = 5ms, .watchInterval = 10ms, .reloadPause = 5ms, .reloadWait = 5s});
        service->SetContext(shell.get());
        return service;
    }

    // An image file of w x h with a colour gradient, as PNG or as a 24-bit bottom-up BMP.
    utils::Image sampleImage(int w, int h) {
        utils::Image image = utils::MakeImage(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Four bytes per pixel, row after row: in an image 5 wide, pixel (2, 1) starts at
                // (1 * 5 + 2) * 4 = 28.
                uint8_t* p = &image.Pixels[static_cast<size_t>((y * w + x) * 4)];
                // Red follows the column and green the row while blue stays 7, so a flipped row or
                // swapped channel changes the pixels. Alpha is 255 because the 24-bit BMP cannot
                // carry any other value through the comparison.
                p[0] = static_cast<uint8_t>(x * 40), p[1] = static_cast<uint8_t>(y * 60), p[2] = 7,
                p[3] = 255;
            }
        }
        return image;
    }
    fs::path writePNG(const utils::Image& image, const std::string& name) {
        const fs::path path = env.root() / name;
        testsupport::WriteFile(path, utils::EncodePNG(image).value());
        return path;
    }
    fs::path writeBMP(const utils::Image& image, const std::string& name) {
        // Rounds the row up to a multiple of four: width 5 needs 15 bytes, and (15 + 3) & ~3 gives
        // 16, one byte of padding.
        const int stride = (image.Width * 3 + 3) & ~3;
        std::string dib(40, '\0');
        const auto put = [&](size_t at, uint32_t v) {
            // Lowest byte first, as the format stores its integers.
            for (int i = 0; i < 4; ++i)
                dib[at + i] = static_cast<char>(v >> (8 * i));
        };
        put(0, 40), put(4, static_cast<uint32_t>(image.Width)), put(8, static_cast<uint32_t>(image.Height));
        // One plane and 24 bits per pixel, each in the low byte of a 16-bit field. The compression
        // field stays 0, which means uncompressed.
        dib[12] = 1, dib[14] = 24;
        // A positive height in the header means the bottom row is stored first, so the loop runs
        // from the last row up.
        for (int y = image.Height - 1; y >= 0; --y) {
            std::string row(static_cast<size_t>(stride), '\0');
            for (int x = 0; x < image.Width; ++x) {
                const uint8_t* p = &image.Pixels[static_cast<size_t>((y * image.Width + x) * 4)];
                // The image holds RGBA, the BMP wants blue, green, red.
                row[x * 3] = static_cast<char>(p[2]), row[x * 3 + 1] = static_cast<char>(p[1]);
                row[x * 3 + 2] = static_cast<char>(p[0]);
            }
            dib += row;
        }
        const fs::path path = env.root() / name;
        // A 14-byte file header with just the signature filled in; the info header starts at byte
        // 14 and the pixels at byte 54.
        testsupport::WriteFile(path, "BM" + std::string(12, '\0') + dib);
        return path;
    }
    utils::Image decodeFile(const fs::path& path) {
        return utils::DecodeImage(testsupport::ReadFile(path)).value();
    }

    // Members are destroyed in reverse order, so the temporary environment goes last, after the
    // queue, the shell and the event log.
    testsupport::TempEnv env;
    servicetest::EventLog events;
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    RecordingQueue queue;
};

TEST_F(ClipboardServiceTest, PastesTheCopiedFilesThatExistIntoTheWaitingList) {
    const fs::path a = env.root() / "a.png", folder = env.root() / "shots";
    testsupport::WriteFile(a, "a");
    testsupport::WriteFile(folder / "b.jpg", "b");
    // Four entries, two survivors: blanks around the first are trimmed, the missing file and the
    // empty string are dropped, and shots/./../shots/ is reduced to the plain folder path.
    platform::headless::SetClipboardFiles({"  " + a.string() + "\t", (env.root() / "gone.png").string(), "",
                                           (folder / "." / ".." / "shots" / "").string()});
    auto service = makeService();
    const utils::json result = service->PasteToWaitingQueue(42);
    EXPECT_EQ(result, (utils::json{{"success", true}, {"message", "已加入待上传队列"}, {"count", 2}}));
    ASSERT_EQ(queue.calls().size(), 1u);
    const RecordingQueue::Call call = queue.calls()[0];
    EXPECT_EQ(call.paths, (std::vector<std::string>{a.string(), folder.string()}));
    EXPECT_EQ(call.folderID, 42);
    EXPECT_EQ(call.source, "manual");
    // A paste only adds to the waiting list; nothing may start uploading.
    EXPECT_FALSE(call.startNow);
    // The recording queue sends no events, so this one comes from the clipboard service itself.
    const std::vector<nlohmann::json> changed = events.named("upload:queue_changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], (nlohmann::json{{"waiting", 2}}));
}

TEST_F(ClipboardServiceTest, PasteFallsBackToTheImageAndSavesItAsPNG) {
    auto service = makeService();
    // Only files that no longer exist: the paste falls back to the image, and there is none.
    platform::headless::SetClipboardFiles({(env.root() / "gone.png").string()});
    EXPECT_EQ(service->PasteToWaitingQueue(-1),
              (utils::json{{"success", false}, {"message", "剪贴板中没有可上传的文件或图片"}, {"count", 0}}));

    const utils::Image image = sampleImage(5, 3);
    for (const fs::path& copied : {writePNG(image, "copied.png"), writeBMP(image, "copied.bmp")}) {
        SCOPED_TRACE(copied.string());
        ASSERT_TRUE(platform::headless::SetClipboardImage(copied.string()).has_value());
        const utils::json result = service->PasteToWaitingQueue(-1);
        ASSERT_EQ(result["success"], true) << result.dump();
        const RecordingQueue::Call call = queue.calls().back();
        ASSERT_EQ(call.paths.size(), 1u);
        const fs::path saved = utils::FsPath(call.paths[0]);
        EXPECT_EQ(saved.parent_path(), utils::FsPath(utils::CacheDir()) / "clipboard");
        EXPECT_TRUE(saved.filename().string().starts_with("clip_"));
        EXPECT_EQ(saved.extension(), ".png");
        if (!testsys::kWindows) {
            EXPECT_EQ(testsys::PosixMode(saved), 0600u) << "the user's alone";
        }
        EXPECT_EQ(call.folderID, -1);
        EXPECT_EQ(decodeFile(saved).Pixels, image.Pixels);
    }
}

TEST_F(ClipboardServiceTest, UploadClipboardImageReportsEveryWayItFails) {
    auto service = makeService();
    EXPECT_EQ(service->UploadClipboardImage(),
              (utils::json{{"success", false}, {"message", "剪贴板中没有图片，请先截图或复制图片"}}));

    // The info header is all zero, so width and height are invalid too; the message shows that the
    // bit count is checked before them.
    testsupport::WriteFile(env.root() / "bad.bmp", "BM" + std::string(12, '\0') + std::string(40, '\0'));
    ASSERT_TRUE(platform::headless::SetClipboardImage((env.root() / "bad.bmp").string()).has_value());
    EXPECT_EQ(service->UploadClipboardImage()["message"], "unsupported dib bitcount 0");

    ASSERT_TRUE(
        platform::headless::SetClipboardImage(writePNG(sampleImage(2, 2), "ok.png").string()).has_value());
    // The image is now a good one, so only the failure to open the clipboard can cause the error.
    // Just the prefix is compared because the detail after it may vary.
    platform::headless::SetClipboardBusy(true);
    const std::string busy = service->UploadClipboardImage()["message"];
    EXPECT_TRUE(busy.starts_with("无法打开剪贴板: ")) << busy;
    // A paste reports a busy clipboard as nothing to upload, unlike the direct upload above.
    EXPECT_EQ(service->PasteToWaitingQueue(3)["message"], "剪贴板中没有可上传的文件或图片");
    platform::headless::SetClipboardBusy(false);

    // Set after the clipboard is free again, otherwise the enqueue is never reached. The queue's
    // message must come back word for word.
    queue.refuseWith("上传队列已满（最多 3 个），请先上传或清空后再添加");
    EXPECT_EQ(
        service->UploadClipboardImage(),
        (utils::json{{"success", false}, {"message", "上传队列已满（最多 3 个），请先上传或清空后再添加"}}));
    EXPECT_EQ(service->PasteToWaitingQueue(3)["count"], 0);
    // Neither event may be sent for an image the queue did not accept.
    EXPECT_TRUE(events.named("clipboard:queued").empty());
    EXPECT_TRUE(events.named("upload:queue_changed").empty());
}

TEST_F(ClipboardServiceTest, HotkeyPressUploadsTheClipboardImageAtOnce) {
    configure(true, false, true);
    auto service = makeService();
    service->Start();
    // The grab is awaited, not assumed, before the key is pressed: a press with no combination
    // held would reach nobody.
    ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(1, 1, kLimit));
    EXPECT_EQ(platform::headless::RegisteredHotkeys(), std::vector{kDefaultGrab});

    ASSERT_TRUE(
        platform::headless::SetClipboardImage(writePNG(sampleImage(4, 4), "shot.png").string()).has_value());
    ASSERT_TRUE(platform::headless::PressHotkey().has_value());
    // Event and notification are sent separately, so both are awaited before either is checked.
    ASSERT_TRUE(events.await("clipboard:hotkey"));
    ASSERT_TRUE(events.await("shell:notify"));
    const nlohmann::json pressed = events.named("clipboard:hotkey")[0];
    EXPECT_EQ(pressed["success"], true);
    EXPECT_EQ(pressed["message"], "已加入上传队列");
    EXPECT_EQ(pressed["count"], 1);
    const std::vector<nlohmann::json> queued = events.named("clipboard:queued");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0], (nlohmann::json{{"path", pressed["path"]}, {"count", 1}}));
    const RecordingQueue::Call call = queue.calls().at(0);
    EXPECT_EQ(call.paths, std::vector<std::string>{pressed["path"].get<std::string>()});
    // The hotkey names no folder and passes -1; its source is "clipboard", where a paste says
    // "manual".
    EXPECT_EQ(call.folderID, -1);
    EXPECT_EQ(call.source, "clipboard");
    EXPECT_EQ(events.named("shell:notify").back(),
              (nlohmann::json{{"title", "Korvex"}, {"message", "剪贴板图片已加入上传队列"}}));

    // Copied files are no image: the press fails and says why.
    platform::headless::SetClipboardFiles({(env.root() / "shot.png").string()});
    // The file list replaced the image. Although the listed file is itself a PNG, the hotkey takes
    // image data only.
    ASSERT_TRUE(platform::headless::PressHotkey().has_value());
    ASSERT_TRUE(events.await("clipboard:hotkey", 2));
    ASSERT_TRUE(events.await("shell:notify", 2));
    // Compared as a whole: a failed press carries neither a path nor a count.
    EXPECT_EQ(events.named("clipboard:hotkey")[1],
              (nlohmann::json{{"success", false}, {"message", "剪贴板中没有图片，请先截图或复制图片"}}));
    EXPECT_EQ(events.named("shell:notify").back(),
              (nlohmann::json{{"title", "Korvex"},
                              {"message", "剪贴板上传失败: 剪贴板中没有图片，请先截图或复制图片"}}));

    service->Stop();
    // After Stop() no combination may stay held, or other users of it would remain blocked.
    ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(0, 1, kLimit));
}

// What Settings shows of the hotkey, current once Start returns and told to the page on every change.
TEST_F(ClipboardServiceTest, HotkeyStatusTellsWhatTheGrabAchieved) {
    auto service = makeService();
    EXPECT_EQ(service->HotkeyStatus(), (nlohmann::json{{"state", "off"}, {"hotkey", ""}}));

    configure(true, false, true, "shift+ctrl+k");
    service->Reload();
    const nlohmann::json registered{
        {"state", "registered"}, {"hotkey", "Ctrl+Shift+K"}, {"trigger", "Ctrl+Shift+K"}};
    EXPECT_EQ(service->HotkeyStatus(), registered);

    // Another program holds the combination.
    auto other = platform::HotkeyGrab::Register(kDefaultGrab.modifiers, kDefaultGrab.vk);
    ASSERT_TRUE(other) << other.error().message;
    configure(true, false, true);
    service->Reload();
    EXPECT_EQ(service->HotkeyStatus(),
              (nlohmann::json{{"state", "failed"},
                              {"hotkey", "Ctrl+Shift+Q"},
                              {"message", "the combination is already grabbed by another client"}}));

    configure(false, false, true);
    service->Reload();
    EXPECT_EQ(service->HotkeyStatus(), (nlohmann::json{{"state", "off"}, {"hotkey", ""}}));

    std::vector<std::string> told;
    for (const nlohmann::json& status : events.named("clipboard:hotkey_status"))
        told.push_back(status["state"].get<std::string>());
    EXPECT_EQ(told, (std::vector<std::string>{"pending", "registered", "pending", "failed", "off"}));
    EXPECT_EQ(events.named("clipboard:hotkey_status")[1], registered);
}

// The hotkey loop waits for a press; a stop ends that wait instead of waiting it out. With a wait of
// an hour, stopping (and destroying the service, which joins the loop) would otherwise never finish.
TEST_F(ClipboardServiceTest, AStopEndsTheHotkeyLoopsWaitAtOnce) {
    configure(true, false, true);
    auto service = std::make_unique<Service>(
        queue.wiring(),
        ServiceOptions{.hotkeyPoll = std::chrono::hours(1), .reloadPause = 5ms, .reloadWait = 5s});
    service->SetContext(shell.get());
    service->Start();
    ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(1, 1, kLimit));
    service->Reload();  // the old loop ends and the new one grabs the key again
    ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(1, 2, kLimit));
    service->Stop();
    ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(0, 2, kLimit));
    service.reset();
}

TEST_F(ClipboardServiceTest, AnUnparsableHotkeySettingFallsBackToTheDefault) {
    // A modifier with no key after it, which the parser must reject.
    configure(true, false, true, "Ctrl+");
    auto service = makeService();
    // The counter runs on across tests, so the wait below is relative to its value before Start().
    const size_t before = platform::headless::HotkeyGrabsMade();
    service->Start();
    ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(1, before + 1, kLimit));
    EXPECT_EQ(platform::headless::RegisteredHotkeys(), std::vector{kDefaultGrab});
    // Read only after the grab, because the setting has to be parsed before there is a combination
    // to grab.
    const std::string log = testsupport::ReadFile(utils::LogPath());
    EXPECT_NE(log.find("invalid hotkey, fallback Ctrl+Shift+Q: Ctrl+"), std::string::npos) << log;
}

TEST_F(ClipboardServiceTest, BothSettingsOffLaunchNothingUntilASaveTurnsOneOn) {
    auto service = makeService();
    // Both counters are taken before the first Start(), so activity from either call would show.
    const size_t reads = platform::headless::ClipboardSequenceReads();
    const size_t grabs = platform::headless::HotkeyGrabsMade();
    service->Start();  // both off: nothing starts, and the service stays stopped
    configure(false, true, true);
    service->Start();  // so this Start reads the settings afresh and launches the watcher
    EXPECT_GT(platform::headless::ClipboardSequenceReads(), reads);  // which took its baseline
    EXPECT_EQ(platform::headless::HotkeyGrabsMade(), grabs);
    EXPECT_TRUE(platform::headless::RegisteredHotkeys().empty());
}

TEST_F(ClipboardServiceTest, WatcherOffersOrQueuesNewImagesAndIgnoresOtherCopies) {
    configure(false, true, true);
    auto service = makeService();
    service->Start();  // returns once the watcher has its baseline: the copies below are all new

    // This copy also changes the clipboard sequence, but holds no image and must cause no
    // detection.
    platform::headless::SetClipboardText("just text");
    const fs::path png = writePNG(sampleImage(3, 3), "w.png");
    ASSERT_TRUE(platform::headless::SetClipboardImage(png.string()).has_value());
    // Nothing else is copied in between, so this is the number the detection event has to carry.
    const uint32_t first = platform::Clipboard::SequenceNumber();
    ASSERT_TRUE(events.await("clipboard:image_detected"));
    ASSERT_TRUE(events.await("shell:notify"));
    EXPECT_EQ(events.named("clipboard:image_detected")[0],
              (nlohmann::json{{"sequence", first}, {"prompt", true}}));
    EXPECT_EQ(events.named("shell:notify").back()["message"], "检测到剪贴板图片，可在客户端确认上传");
    EXPECT_TRUE(queue.calls().empty());

    // Without the prompt, the same image copied again is queued at once.
    configure(false, true, false);
    // The file is unchanged, so detection goes by the sequence number and not by content. The new
    // prompt setting applies although the test calls no Reload().
    ASSERT_TRUE(platform::headless::SetClipboardImage(png.string()).has_value());
    ASSERT_TRUE(events.await("clipboard:queued"));
    EXPECT_EQ(events.named("clipboard:image_detected").back()["prompt"], false);
    EXPECT_EQ(queue.calls().size(), 1u);
    EXPECT_EQ(queue.calls()[0].source, "clipboard");
    // The second notification; the first was the offer made while the prompt was on.
    ASSERT_TRUE(events.await("shell:notify", 2));
    EXPECT_EQ(events.named("shell:notify").back()["message"], "剪贴板图片已自动加入上传队列");
    // Ends the watcher before the count, so no late detection can slip in after it.
    service.reset();
    EXPECT_EQ(events.named("clipboard:image_detected").size(), 2u);  // the text copy was ignored
}

// A save while a hotkey press is still handing its image to a slow queue: the new hotkey loop must
// grab the combination once the old one lets go, and only one watcher may remain.
TEST_F(ClipboardServiceTest, ReloadDuringASlowUploadLeavesOneHotkeyAndOneWatcher) {
    // With 5 s the reload can wait for the held press to finish; with 20 ms it gives up and
    // returns while the press is still in the queue.
    for (const std::chrono::milliseconds wait : {std::chrono::milliseconds(5s), 20ms}) {
        SCOPED_TRACE(wait.count());
        // The prompt stays on so that the watcher only offers images; the one enqueue that hold()
        // catches is then the hotkey's.
        configure(true, true, true);
        events.clear();
        // New for each pass because a queue can be held once, and declared before the service so
        // that it outlives it.
        RecordingQueue slow;
        auto service = std::make_unique<Service>(
            slow.wiring(),
            ServiceOptions{.hotkeyPoll = 5ms, .watchInterval = 10ms, .reloadPause = 5ms, .reloadWait = wait});
        service->SetContext(shell.get());
        const size_t grabs = platform::headless::HotkeyGrabsMade();
        service->Start();
        ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(1, grabs + 1, kLimit));

        slow.hold();
        std::future<void> entered = slow.entered();
        ASSERT_TRUE(platform::headless::SetClipboardImage(writePNG(sampleImage(2, 2), "slow.png").string())
                        .has_value());
        ASSERT_TRUE(platform::headless::PressHotkey().has_value());
        // From here the old hotkey loop is known to be stuck inside the enqueue.
        ASSERT_EQ(entered.wait_for(kLimit), std::future_status::ready);

        // Runs on its own thread: with the long bound it waits for the press, which this thread
        // has yet to release.
        std::future<void> reload = std::async(std::launch::async, [&] { service->Reload(); });
        // With a short bound the reload returns while the press is still in the queue.
        if (wait < 1s) {
            ASSERT_EQ(reload.wait_for(kLimit), std::future_status::ready);
        }
        slow.release();
        ASSERT_EQ(reload.wait_for(kLimit), std::future_status::ready);
        // The held press still finishes and reports its result, although its loop was told to
        // stop.
        ASSERT_TRUE(events.await("clipboard:hotkey"));

        // The new loop holds the combination: a second press is heard.
        ASSERT_TRUE(platform::headless::AwaitHotkeyGrabs(1, grabs + 2, kLimit));
        // The wait above saw a second grab with one combination held, so this press goes to the
        // new loop.
        ASSERT_TRUE(platform::headless::PressHotkey().has_value());
        ASSERT_TRUE(events.await("clipboard:hotkey", 2));

        // One watcher: a new image is detected once, even after several passes. Only watchers read
        // the sequence, and the stopped one makes at most one more read, so two reads from here on
        // include the new watcher's baseline: it is taken before the copy.
        size_t reads = platform::headless::ClipboardSequenceReads();
        ASSERT_TRUE(platform::headless::AwaitClipboardSequenceReads(reads + 2, kLimit));
        reads = platform::headless::ClipboardSequenceReads();
        ASSERT_TRUE(platform::headless::SetClipboardImage(writePNG(sampleImage(2, 2), "one.png").string())
                        .has_value());
        const uint32_t sequence = platform::Clipboard::SequenceNumber();
        // Eight further reads give a second watcher, had one been left, time to report the same
        // image too.
        ASSERT_TRUE(platform::headless::AwaitClipboardSequenceReads(reads + 8, kLimit));
        service.reset();
        size_t detections = 0;
        // Filtered by sequence because the images copied earlier in the pass may have been
        // detected as well.
        for (const nlohmann::json& d : events.named("clipboard:image_detected"))
            detections += d["sequence"] == sequence;
        EXPECT_EQ(detections, 1u);
        EXPECT_TRUE(platform::headless::RegisteredHotkeys().empty());
    }
}

}  // namespace
}  // namespace clipboard
