/*
 * Tests the harness from outside, as a real process fed with JSON lines, against a local site
 * server. The tests cover start-up, error replies, the ways the process can end, scripted screens
 * and dialogs, and the window, clipboard and browser calls of the page. Most start a harness, make
 * calls and then look at the replies, the recorded shell events, the saved config or the log. The
 * environment and config must be in place before a harness starts, and log and config are read
 * after it has exited.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>

#include "tests/bridge/harness_process.h"
#include "tests/support/temp_env.h"
#include "tools/devsite/server.h"

namespace {

using harnesstest::HarnessProcess;
using harnesstest::json;
using namespace std::chrono_literals;

class HarnessTest : public ::testing::Test {
  protected:
    HarnessTest() {
        // Children inherit the environment of this process, so a harness does not see the variable
        // either.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Each test hands the server's address to its harness, so the server must be up first.
        EXPECT_FALSE(site.startError().has_value());
    }

    void writeConfig(const json& doc) {
        testsupport::WriteFile(env.workDir() / "config" / "config.json", doc.dump());
    }
    json readConfig() { return json::parse(testsupport::ReadFile(env.workDir() / "config" / "config.json")); }
    std::string log() { return testsupport::ReadFile(env.dataDir() / "logs" / "client.log"); }

    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        // Continues one character after each hit, so overlapping hits count as well.
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // A reply without an error whose result is null (a method with nothing to return).
    static bool succeeded(const json& reply) {
        // A time-out gives null and not an object, so that is ruled out first, and "result" must
        // be present before it is read from a const json.
        return reply.is_object() && !reply.contains("error") && reply.contains("result") &&
               reply["result"].is_null();
    }
    // The argument lists of one window operation in order of arrival, so back() is its latest
    // state and size() how often it happened.
    static std::vector<json> windowOps(const HarnessProcess& h, const std::string& op) {
        std::vector<json> out;
        for (const json& e : h.events("shell:window"))
            if (e["op"] == op) out.push_back(e["args"]);
        return out;
    }

    // The harnesses are local to the tests and end before the server and the temporary folders go.
    testsupport::TempEnv env;
    devsite::Server site;
};

TEST_F(HarnessTest, StartsAtTheGateWindowThenAnswersTheApplicationMethods) {
    HarnessProcess h(site.baseURL());
    // The page-ready hook has shaped the window before the harness reports ready. (The resumed
    // queue may announce itself afterwards, from its own thread.)
    const std::vector<json> before = h.messages();
    // The snapshot may already hold messages that came after the ready event, so its position is
    // found and only what precedes it is judged.
    const auto ready =
        std::find(before.begin(), before.end(), json({{"event", "shell:ready"}, {"data", true}}));
    ASSERT_NE(ready, before.end());
    std::vector<json> sizes;
    for (auto m = before.begin(); m != ready; ++m) {
        if (m->value("event", "") == "shell:window" && (*m)["data"]["op"] == "set_size")
            sizes.push_back((*m)["data"]["args"]);
    }
    ASSERT_FALSE(sizes.empty());
    // Earlier sizes are allowed; the last one before ready must be that of the gate.
    EXPECT_EQ(sizes.back(), json::array({420, 420}));

    // Compares the whole reply. The id is 1 because this is the first call to this harness.
    EXPECT_EQ(h.call("app.App.GetVersion"), json({{"id", 1}, {"result", "2.9.1"}}));
    const json title = h.call("app.App.GetAppTitle")["result"];
    EXPECT_EQ(title, "KVX图床外链-Korvex专业的外贸图床 v2.9.1");
    // The title does not depend on the argument passed.
    EXPECT_EQ(h.call("app.App.GetDesktopWindowTitle", {"whatever"})["result"], title);
    EXPECT_EQ(h.call("app.App.IsForceQuit")["result"], false);
    // With no config written, closing hides the window by default.
    EXPECT_EQ(h.call("app.App.ShouldHideOnClose")["result"], true);
    EXPECT_TRUE(h.badLines().empty());
}

TEST_F(HarnessTest, BadInputGetsAnErrorReplyAndTheHarnessCarriesOn) {
    HarnessProcess h(site.baseURL());
    struct Case {
        std::string line;
        json id;
        std::string error;  // the start of the error text
    };
    // The id returns in the type it was sent, "x" staying text. It is recovered even from a line
    // cut short (14) or nested 100000 deep (15); where none can be read, the reply carries null.
    const std::vector<Case> cases = {
        {R"({"id":7,"method":"no.Such.Method","args":[]})", 7, "unknown method: no.Such.Method"},
        {R"({"id":8,"method":"app.App.GetDesktopWindowTitle","args":[5]})", 8, "argument 1: expected string"},
        {R"({"id":9,"method":"app.App.GetDesktopWindowTitle","args":[]})", 9, "argument 1: missing"},
        {R"({"id":10,"method":"app.App.GetVersion","args":[1]})", 10, "too many arguments"},
        {R"({"id":11,"method":"app.App.GetVersion","args":{"a":1}})", 11, "arguments must be a list"},
        {R"({"id":12,"method":"files.Service.ListFiles","args":[1.5,"",1]})", 12,
         "argument 1: expected integer"},
        {R"({"id":13,"args":[]})", 13, "malformed message: no method"},
        {R"({"id":"x","method":42})", "x", "malformed message: no method"},
        {R"({"id":14,"method":"app.App.GetVersion")", 14, "malformed message"},
        {"[1,2,3]", nullptr, "malformed message: not an object"},
        {"\xff\xfe garbage", nullptr, "malformed message"},
        {R"({"id":15,"method":"app.App.GetVersion","args":[)" + std::string(100000, '[') + "]}", 15,
         "message nested too deeply"},
    };
    for (const Case& c : cases) {
        // Taken before writing, so an earlier reply cannot match. The last two lines with a null
        // id show the need: "malformed message" is also the start of "malformed message: not an
        // object", so the second would be satisfied by the reply to the first.
        const size_t from = h.count();
        h.writeRaw(c.line + "\n");
        const json got = h.waitMessage(
            [&](const json& m) {
                return m.contains("error") && m["id"] == c.id &&
                       m["error"].get<std::string>().starts_with(c.error);
            },
            from, 10s);
        ASSERT_FALSE(got.is_null()) << c.line.substr(0, 80);
        EXPECT_FALSE(got.contains("result"));
    }
    // A line far over the size limit is refused without being kept, with the id from its start, and
    // the next call still works.
    const std::string huge = R"({"id":99,"method":"app.App.GetDesktopWindowTitle","args":[")" +
                             std::string(17 * 1024 * 1024, 'a') + "\"]}\n";
    h.writeRaw(huge);
    // Raw lines leave the call counter alone, so this call has id 1 and its reply cannot be
    // confused with those to the ids used above.
    EXPECT_EQ(h.call("app.App.GetVersion")["result"], "2.9.1");
    bool refused = false;
    // Searched without waiting, so the refusal must have been sent before the reply to the call
    // that followed it.
    for (const json& m : h.messages())
        refused = refused || (m.contains("error") && m["error"] == "message too large" && m["id"] == 99);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(h.badLines().empty());
}

TEST_F(HarnessTest, EndOfInputAnswersPendingCallsThenRunsTheQuitSequenceAndShutdownOnce) {
    writeConfig({{"system", {{"ui_layout", "compact"}}}});
    HarnessProcess h(site.baseURL());
    // Moves the window into the compact layout, so that quitting has a geometry to save. It takes
    // id 1, which makes the next call id 2.
    ASSERT_EQ(h.call("app.App.EnterWorkbenchWindow"), json({{"id", 1}, {"result", nullptr}}));
    // Sent together with the end of input: it is still answered.
    h.send("app.App.GetVersion");
    h.closeStdin();
    ASSERT_EQ(h.waitExit(60s), 0);
    // Messages are kept after the process has ended, so the reply can still be looked up.
    EXPECT_EQ(h.waitReply(2, 1s)["result"], "2.9.1");
    EXPECT_EQ(windowOps(h, "quit").size(), 1u);
    // Nothing but the layout was configured, so these keys come from the run itself; 20 is the y
    // the compact layout uses.
    const json system = readConfig()["system"];
    EXPECT_EQ(system["compact_window_pos"], true);
    EXPECT_EQ(system["compact_window_y"], 20);
    EXPECT_EQ(occurrences(log(), "shutdown complete"), 1u);
}

TEST_F(HarnessTest, SigtermRunsTheQuitSequenceAndShutdownOnce) {
    if (HarnessProcess::UnderWine())
        GTEST_SKIP()
            << "a Unix signal reaches a program under Wine as no Windows event (it ends on Ctrl+C or "
               "end of input there)";
    HarnessProcess h(site.baseURL());
    ASSERT_EQ(h.call("app.App.GetVersion")["result"], "2.9.1");
    h.signal(SIGTERM);
    // Status 0 shows that the signal was handled: a process killed by SIGTERM would give 128 + 15
    // = 143.
    ASSERT_EQ(h.waitExit(60s), 0);
    EXPECT_EQ(windowOps(h, "quit").size(), 1u);
    EXPECT_EQ(occurrences(log(), "shutdown complete"), 1u);
}

TEST_F(HarnessTest, QuitFromTheUiEndsTheProcessWithStdinStillOpen) {
    HarnessProcess h(site.baseURL());
    // The reply must still arrive although the call ends the process. Input is closed by the
    // destructor only later, so the exit comes from the call alone.
    EXPECT_EQ(h.call("app.App.QuitApp"), json({{"id", 1}, {"result", nullptr}}));
    ASSERT_EQ(h.waitExit(60s), 0);
    EXPECT_EQ(windowOps(h, "quit").size(), 1u);
    EXPECT_EQ(occurrences(log(), "shutdown complete"), 1u);
}

TEST_F(HarnessTest, ClosingHidesToTheTaskbarWhenCloseToTrayIsOnAndQuitsWhenOff) {
    {
        HarnessProcess h(site.baseURL());
        const size_t from = h.count();
        EXPECT_TRUE(succeeded(h.call("app.App.CloseWindow")));
        // No tray host in the headless build: the window is minimised rather than stranded hidden.
        EXPECT_FALSE(h.waitEvent(
                          "shell:window", [](const json& d) { return d["op"] == "minimise"; }, from)
                         .is_null());
        EXPECT_EQ(h.call("app.App.IsForceQuit")["result"], false);
        EXPECT_TRUE(windowOps(h, "quit").empty());
        h.closeStdin();
        ASSERT_EQ(h.waitExit(60s), 0);
    }
    writeConfig({{"system", {{"close_to_tray", false}}}});
    HarnessProcess h(site.baseURL());
    EXPECT_EQ(h.call("app.App.ShouldHideOnClose")["result"], false);
    // Sent without waiting for a reply, as the process is expected to end; the exit status is what
    // counts.
    h.send("app.App.CloseWindow");
    ASSERT_EQ(h.waitExit(60s), 0);
    EXPECT_EQ(windowOps(h, "quit").size(), 1u);
    EXPECT_TRUE(windowOps(h, "minimise").empty());
}

TEST_F(HarnessTest, ScriptedScreensPlaceTheCompactWindow) {
    writeConfig(
        {{"system", {{"ui_layout", "compact"}, {"compact_window_pos", true}, {"compact_window_x", 5000}}}});
    HarnessProcess h(site.baseURL());
    // The primary and the current screen differ on purpose. Placed by the primary one, x would be
    // 1280 - 390 = 890 and not 2170.
    const json screens = json::array({{{"width", 1280}, {"height", 800}, {"primary", true}},
                                      {{"width", 2560}, {"height", 1440}, {"current", true}}});
    ASSERT_TRUE(succeeded(h.call("shell.SetScreens", {screens})));
    ASSERT_TRUE(succeeded(h.call("app.App.EnterWorkbenchWindow")));
    // Pulled back inside the current screen: 2560 - 390.
    EXPECT_EQ(windowOps(h, "set_position").back(), json::array({2170, 20}));
    EXPECT_EQ(h.events("ui:layout_changed").back(), "compact");

    // A width that is text makes the whole list invalid, and the error spells out the expected
    // shape.
    EXPECT_EQ(h.call("shell.SetScreens", {json::array({{{"width", "wide"}}})})["error"],
              "argument 1: expected list of screens {width, height, current, primary}");
    // A list of paths is accepted for "files" and an empty text for "folder"; an unknown kind and
    // a value of the wrong type are refused with an error.
    EXPECT_TRUE(succeeded(h.call("shell.SetDialogResult", {"files", json::array({"/a", "/b"})})));
    EXPECT_TRUE(succeeded(h.call("shell.SetDialogResult", {"folder", ""})));
    EXPECT_EQ(h.call("shell.SetDialogResult", {"colour", "red"})["error"], "unknown dialog kind: colour");
    EXPECT_EQ(h.call("shell.SetDialogResult", {"files", 3})["error"], "files: expected a list of paths");
}

// The page's own window calls reach the shell; the browser opener takes only web addresses.
TEST_F(HarnessTest, RuntimeCallsReachTheShellAndOnlyWebAddressesAreOpened) {
    HarnessProcess h(site.baseURL());
    const size_t from = h.count();
    ASSERT_TRUE(succeeded(h.call("runtime.WindowSetTitle", {"Korvex"})));
    ASSERT_TRUE(succeeded(h.call("runtime.WindowToggleMaximise")));
    EXPECT_EQ(h.call("runtime.WindowIsMaximised")["result"], true);
    ASSERT_TRUE(succeeded(h.call("runtime.WindowSetBackgroundColour", {15, 23, 300, -4})));
    ASSERT_TRUE(succeeded(h.call("runtime.WindowSetDarkTheme")));
    ASSERT_TRUE(succeeded(h.call("runtime.ClipboardSetText", {"https://img.example/a.png"})));
    // Waits for the event from the position before the calls and takes the text from the message's
    // data.
    EXPECT_EQ(h.waitEvent("shell:clipboard", {}, from).value("data", ""), "https://img.example/a.png");
    EXPECT_EQ(windowOps(h, "set_title").back(), json::array({"Korvex"}));
    // Colour parts are limited to 0..255: 300 becomes 255 and -4 becomes 0.
    EXPECT_EQ(windowOps(h, "set_background_colour").back(), json::array({15, 23, 255, 0}));
    EXPECT_EQ(windowOps(h, "set_dark_theme").size(), 1u);

    // Other schemes, an address without a host and a relative path are refused alike.
    for (const std::string refused :
         {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https://", "/relative"}) {
        EXPECT_EQ(h.call("runtime.BrowserOpenURL", {refused}).value("error", ""),
                  "only http and https addresses are opened")
            << refused;
    }
    // The scheme is recognised in capitals too, and the address is passed on as written.
    ASSERT_TRUE(succeeded(h.call("runtime.BrowserOpenURL", {"HTTPS://shop.example/item"})));
    // Compares the complete list, which also proves that the refused addresses produced no event.
    EXPECT_EQ(h.events("shell:open_url"), std::vector<json>{"HTTPS://shop.example/item"});
}

TEST_F(HarnessTest, RefusesToStartWithoutASiteAddress) {
    // Does not wait for readiness, because shell:ready never comes here and the constructor would
    // record a failure.
    HarnessProcess h("", {}, false);
    EXPECT_EQ(h.waitExit(30s), 2);
    // waitExit() returns a status only after the output has ended, so an empty list here is final.
    EXPECT_TRUE(h.messages().empty());
}

}  // namespace
