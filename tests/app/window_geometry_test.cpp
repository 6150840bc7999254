#include "app/window_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/utils/config/config.h"
#include "platform/headless/recorder.h"
#include "platform/headless/shell_impl.h"
#include "tests/support/temp_env.h"

namespace {

using utils::json;
using namespace std::chrono_literals;

// For "shell:window" the data is an object with "op" and "args"; for other events trace() reads it
// as a plain string.
struct Recorded {
    std::string name;
    json data;
};

class WindowGeometryTest : public ::testing::Test {
  protected:
    WindowGeometryTest() {
        // The sink captures this fixture and may be called while a test reads the list, hence the
        // lock. Members are already constructed when the constructor body runs, so an early event
        // finds a valid list.
        platform::headless::SetEventSink([this](const std::string& name, const json& data) {
            std::lock_guard lock(mu);
            recorded.push_back({name, data});
        });
        geometry.SetWindow(shell.get());
    }
    // The order matters: the watcher stops while the shell it uses still exists, then the sink
    // goes. Members are destroyed in reverse order, so the list and mutex vanish before geometry
    // and shell, and a sink left in place could still write to them.
    ~WindowGeometryTest() override {
        geometry.StopCompactPosWatcher();
        platform::headless::SetEventSink({});
    }

    // Replaces the whole file, so keys from an earlier case in the same test do not carry over,
    // then has it loaded. An argument of {} is a null json, which gives {"system":null}.
    void configure(const json& system) {
        testsupport::WriteFile(env.workDir() / "config" / "config.json", json{{"system", system}}.dump());
        utils::LoadConfig();
    }
    // Reads the file itself and not the loaded config, so a check on it proves what was really
    // written.
    json system() {
        return json::parse(testsupport::ReadFile(env.workDir() / "config" / "config.json"))["system"];
    }
    void placeWindow(int x, int y, int w, int h) {
        shell->WindowSetPosition(x, y);
        shell->WindowSetSize(w, h);
        // Drops the operations of the set-up, so that a trace starts with the call under test.
        clear();
    }
    void clear() {
        std::lock_guard lock(mu);
        recorded.clear();
    }
    // Window operations as "op a,b" texts and events as "event:name payload", in order.
    std::vector<std::string> trace() {
        // Held while the texts are built. The mutex is not recursive, which is why ops() takes no
        // lock of its own before calling this.
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const Recorded& r : recorded) {
            if (r.name != "shell:window") {
                out.push_back("event " + r.name + " " + r.data.get<std::string>());
                continue;
            }
            // An op "set_size" with args [420,420] becomes "set_size 420,420"; one without
            // arguments stays a bare word such as "hide".
            std::string line = r.data["op"].get<std::string>();
            for (size_t i = 0; i < r.data["args"].size(); ++i)
                line += (i == 0 ? " " : ",") + r.data["args"][i].dump();
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> ops(const std::string& op) {
        std::vector<std::string> out;
        for (const std::string& t : trace())
            if (t.starts_with(op + " ")) out.push_back(t);
        return out;
    }

    // Declared first, so the temporary folders exist before the shell and geometry and outlast
    // them.
    testsupport::TempEnv env;
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    // No pause between animation frames and a watcher that ticks after 5 ms keep the tests quick.
    app::WindowGeometry geometry{{.frame = 0ms, .watcherFirst = 5ms, .watcherTick = 5ms}};
    std::mutex mu;
    std::vector<Recorded> recorded;
};

TEST_F(WindowGeometryTest, GateWindowUnmaximisesThenFixesAndCentres420Square) {
    shell->WindowToggleMaximise();
    clear();
    geometry.ApplyGateWindow();
    // The comparison is exact, so an extra or missing operation fails too. The limits are cleared
    // to 0,0 before the resize, equal minimum and maximum then fix the size, and size and centring
    // are repeated after the show.
    EXPECT_EQ(trace(), (std::vector<std::string>{"hide", "toggle_maximise", "unfullscreen",
                                                 "set_max_size 0,0", "set_min_size 0,0", "set_size 420,420",
                                                 "set_min_size 420,420", "set_max_size 420,420", "center",
                                                 "show", "set_size 420,420", "center"}));
    EXPECT_FALSE(shell->WindowIsMaximised());
}

// A window in the gate shape is not hidden and shown again: the window programs open it so, and the
// page-ready hook and the page's first call for the gate find it there. A workbench layout ends it.
TEST_F(WindowGeometryTest, AWindowAlreadyAtTheGateIsLeftAloneUntilAWorkbenchLayout) {
    geometry.SetWindow(shell.get(), true);
    geometry.ApplyGateWindow();
    geometry.ApplyGateWindow();
    EXPECT_EQ(trace(), std::vector<std::string>{}) << "opened at the gate";

    configure({});
    geometry.ApplyWindowLayout("standard");
    clear();
    geometry.ApplyGateWindow();
    const std::vector<std::string> back = trace();
    EXPECT_EQ(std::ranges::count(back, "hide"), 1) << "back from the workbench";
    EXPECT_EQ(std::ranges::count(back, "show"), 1);
    clear();
    geometry.ApplyGateWindow();
    EXPECT_EQ(trace(), std::vector<std::string>{}) << "already back at the gate";
}

TEST_F(WindowGeometryTest, StandardLayoutAnimatesFourteenEasedFramesBetweenTheEvents) {
    configure({});
    placeWindow(700, 330, 420, 420);
    // Blanks and capitals in the name are tolerated: the events below carry the plain "standard".
    geometry.ApplyWindowLayout("  Standard ");
    const std::vector<std::string> t = trace();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.front(), "unfullscreen");
    EXPECT_EQ(t[1], "event ui:layout_changing standard");
    EXPECT_EQ(t.back(), "event ui:layout_changed standard");
    const std::vector<std::string> sizes = ops("set_size");
    // 14 frames, the animation's exact end, and the final size after the limits.
    ASSERT_EQ(sizes.size(), 16u);
    // Frame 1 of an ease-out cubic: p = 1 - (13/14)^3 = 0.19934...
    EXPECT_EQ(sizes[0], "set_size 575,476");
    // The same p moves the place from 700,330 towards 0,0: 700 - 700 * 0.19934 = 560.46 and 330 -
    // 330 * 0.19934 = 264.2.
    EXPECT_EQ(ops("set_position")[0], "set_position 560,264");
    EXPECT_EQ(sizes[13], "set_size 1200,700");
    EXPECT_EQ(ops("set_min_size").back(), "set_min_size 800,600");
    EXPECT_EQ(ops("set_max_size").back(), "set_max_size 0,0");
    EXPECT_EQ(ops("set_position").back(), "set_position 0,0");
}

TEST_F(WindowGeometryTest, ChangesOfAtMostThreePixelsSkipTheFramesButStillSignal) {
    configure({});
    // Against the target 0,0 and 1200x700 the differences are 2, 3, 3 and 3, right at the limit.
    // Of the 16 sizes of a full animation the 14 frames drop out and two remain.
    placeWindow(2, 3, 1197, 703);
    geometry.ApplyWindowLayout("standard");
    EXPECT_EQ(ops("set_size").size(), 2u);
    EXPECT_EQ(ops("set_position").size(), 2u);
    std::vector<std::string> events;
    for (const std::string& t : trace())
        if (t.starts_with("event")) events.push_back(t);
    EXPECT_EQ(events, (std::vector<std::string>{"event ui:layout_changing standard",
                                                "event ui:layout_changed standard"}));
}

TEST_F(WindowGeometryTest, CompactTargetFollowsTheRememberedPlaceWithinTheScreen) {
    struct Case {
        const char* name;
        json system;
        std::string position, size;
    };
    // The numbers fit a screen 1920 wide: 1530 is 1920 - 390 and 1400 is 1920 - 520. In the first
    // case 1200 is cut to the maximum of 520, so x is (1920 - 520) / 2 = 700, although the window
    // ends up 390 wide.
    const std::vector<Case> cases = {
        {"no memory: centred by the width before the change (1200 -> 520)",
         {{"ui_layout", "compact"}},
         "set_position 700,20",
         "set_size 390,700"},
        {"remembered y is never used",
         {{"compact_window_pos", true}, {"compact_window_x", 100}, {"compact_window_y", 500}},
         "set_position 100,20",
         "set_size 390,700"},
        {"x beyond the right edge ends at the edge",
         {{"compact_window_pos", true}, {"compact_window_x", 5000}},
         "set_position 1530,20",
         "set_size 390,700"},
        {"negative x becomes 0",
         {{"compact_window_pos", true}, {"compact_window_x", -80}},
         "set_position 0,20",
         "set_size 390,700"},
        {"remembered size limited",
         {{"compact_window_pos", true},
          {"compact_window_x", 5000.9},
          {"compact_window_size", true},
          {"compact_window_w", 900},
          {"compact_window_h", 100}},
         "set_position 1400,20",
         "set_size 520,560"},
        {"a size remembered without its flag is ignored",
         {{"compact_window_w", 500}, {"compact_window_h", 800}},
         "set_position 700,20",
         "set_size 390,700"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.system);
        // Each case starts from the same 1200 wide window, because the centred x depends on the
        // width before the change.
        placeWindow(0, 0, 1200, 700);
        geometry.ApplyWindowLayout("COMPACT");
        // Stops the watcher this layout started, so it cannot save into the config of the next
        // case.
        geometry.StopCompactPosWatcher();
        EXPECT_EQ(ops("set_position").back(), c.position);
        EXPECT_EQ(ops("set_size").back(), c.size);
        EXPECT_EQ(ops("set_min_size").back(), "set_min_size 360,560");
        EXPECT_EQ(ops("set_max_size").back(), "set_max_size 520,920");
        EXPECT_EQ(trace().back(), "event ui:layout_changed compact");
    }
}

TEST_F(WindowGeometryTest, A420By560SizeIsForgottenWhenFoundAndNeverWritten) {
    // Standard layout configured, so that the watcher started by the compact layout stays idle.
    configure({{"compact_window_size", true},
               {"compact_window_w", 420},
               {"compact_window_h", 560},
               {"keep", "me"}});
    placeWindow(0, 0, 1200, 700);
    geometry.ApplyWindowLayout("compact");
    geometry.StopCompactPosWatcher();
    EXPECT_EQ(ops("set_size").back(), "set_size 390,700");
    const json s = system();
    EXPECT_FALSE(s.contains("compact_window_size"));
    EXPECT_FALSE(s.contains("compact_window_w"));
    EXPECT_FALSE(s.contains("compact_window_h"));
    EXPECT_EQ(s["keep"], "me");

    // The height 100 is raised to 560, which makes the pair the forgotten one, so the call reports
    // success without storing a size.
    ASSERT_TRUE(app::SaveCompactWindowSize(420, 100));  // limited to 420 x 560
    EXPECT_FALSE(system().contains("compact_window_size"));
    // Both values are above the maximum and are stored as 520 and 920.
    ASSERT_TRUE(app::SaveCompactWindowSize(700, 2000));
    EXPECT_EQ(app::CompactWindowSize().w, 520);
    EXPECT_EQ(app::CompactWindowSize().h, 920);
}

TEST_F(WindowGeometryTest, PersistSavesTheClampedPlaceOnlyInTheCompactLayout) {
    configure({{"ui_layout", "standard"}});
    // Out of range on all four values. The size is limited first, to 520x920, and x follows from
    // that width: 1920 - 520 = 1400, where the real width of 600 would give 1320. The negative y
    // becomes 0.
    placeWindow(3000, -5, 600, 1000);
    geometry.PersistCompactWindowPosIfNeeded();
    EXPECT_FALSE(system().contains("compact_window_pos"));

    configure({{"ui_layout", "compact"}});
    geometry.PersistCompactWindowPosIfNeeded();
    const json s = system();
    EXPECT_EQ(s["compact_window_pos"], true);
    EXPECT_EQ(s["compact_window_x"], 1400);
    EXPECT_EQ(s["compact_window_y"], 0);
    EXPECT_EQ(s["compact_window_w"], 520);
    EXPECT_EQ(s["compact_window_h"], 920);
}

// Waits (bounded) until the stored compact geometry reads as given; the watcher's save has no event
// to await.
bool storedBecomes(int64_t x, int64_t y, int64_t w, int64_t h) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        const app::StoredPos p = app::CompactWindowPos();
        const app::StoredSize s = app::CompactWindowSize();
        // Place and size are compared together because the test changes them in two steps, and a
        // save in between would hold the new place with the old size.
        if (p.remembered && s.remembered && p.x == x && p.y == y && s.w == w && s.h == h) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

TEST_F(WindowGeometryTest, WatcherSavesWhereTheUserLeftTheCompactWindow) {
    // Here the compact layout is also the configured one, without which the watcher would stay
    // idle.
    configure({{"ui_layout", "compact"}});
    placeWindow(0, 0, 1200, 700);
    geometry.ApplyWindowLayout("compact");
    // These values lie within the limits and the screen, so they are stored unchanged.
    shell->WindowSetPosition(321, 40);
    shell->WindowSetSize(400, 800);
    ASSERT_TRUE(storedBecomes(321, 40, 400, 800));

    // Dragged again: saved again.
    shell->WindowSetPosition(50, 20);
    ASSERT_TRUE(storedBecomes(50, 20, 400, 800));

    // Back at the gate the watcher is gone: nothing moves the stored place any more.
    geometry.ApplyGateWindow();
    // 999 differs from the stored 50, so a save made after the gate would show in the check.
    shell->WindowSetPosition(999, 20);
    geometry.StopCompactPosWatcher();
    EXPECT_EQ(app::CompactWindowPos().x, 50);
}

}  // namespace

// Where the system places windows itself (Wayland) nothing is asked of it and the position it reports
// (always 0,0) never replaces the one remembered from a session that could place the window; sizes
// still follow the layout and the user.
TEST_F(WindowGeometryTest, AWindowThatCannotBePlacedIsOnlySizedAndKeepsTheRememberedPlace) {
    configure({{"ui_layout", "compact"},
               {"compact_window_pos", true},
               {"compact_window_x", 700},
               {"compact_window_y", 20}});
    platform::headless::SetWindowPlaceable(*shell, false);
    placeWindow(0, 0, 1200, 700);
    geometry.ApplyWindowLayout("compact");
    EXPECT_EQ(ops("set_position"), std::vector<std::string>{});
    EXPECT_EQ(ops("center"), std::vector<std::string>{});
    EXPECT_EQ(ops("set_size").size(), 16u) << "the size still eases to the compact one";

    shell->WindowSetSize(400, 800);
    ASSERT_TRUE(storedBecomes(700, 20, 400, 800));
    geometry.PersistCompactWindowPosIfNeeded();
    geometry.StopCompactPosWatcher();
    EXPECT_EQ(system()["compact_window_x"], 700);
    EXPECT_EQ(system()["compact_window_y"], 20);

    geometry.ApplyGateWindow();
    EXPECT_EQ(ops("center"), std::vector<std::string>{}) << "the gate is centred by the system";
}
