// The window program korvex-desktop.exe as a user starts it: without a WebView2 runtime it says so
// and ends; a second copy hands over to the first; with the tests' runtime (a library of ours that
// the loader finds through the runtime's registration) it runs from start to quit, and the runtime
// reports what the program did with its interfaces.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win32/wide.h"
#include "tests/platform/win32_runtime_key.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::win32::Narrow;
using platform::win32::Wide;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The build tree's paths, as Wine names them.
fs::path windowsPath(const char* unixPath) {
    std::string path = unixPath;
    if (path.starts_with("/")) path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

const fs::path kProgram = windowsPath(KORVEX_DESKTOP_EXE);
const fs::path kTestRuntime = windowsPath(KORVEX_TEST_RUNTIME_DLL);

// One copy of the program, with the folders of the test's environment; killed if still running when
// the test ends.
class Program {
  public:
    explicit Program(const std::vector<std::wstring>& args = {}) {
        std::wstring line = L"\"" + kProgram.wstring() + L"\"";
        for (const std::wstring& a : args)
            line += L" " + a;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started_ = CreateProcessW(kProgram.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &startup, &process_) != 0;
    }
    ~Program() {
        if (!started_) return;
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return started_; }
    DWORD Id() const { return process_.dwProcessId; }
    // The exit status, or nullopt when it still runs after `limit`.
    std::optional<DWORD> Wait(std::chrono::milliseconds limit) {
        if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

  private:
    bool started_ = false;
    PROCESS_INFORMATION process_{};
};

// A visible top-level window of process `pid` with class `className`, waited for up to `limit`.
HWND findWindow(DWORD pid, const wchar_t* className, std::chrono::milliseconds limit = 30s) {
    struct Search {
        DWORD pid;
        const wchar_t* className;
        HWND found = nullptr;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        Search search{pid, className};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& s = *reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                wchar_t cls[64] = {};
                GetClassNameW(window, cls, 64);
                if (owner != s.pid || !IsWindowVisible(window) || std::wstring(cls) != s.className)
                    return TRUE;
                s.found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(50ms);
    }
}

// The texts of a message box's static controls, one after another.
std::string boxText(HWND box) {
    std::wstring text;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            if (std::wstring(cls) != L"Static") return TRUE;
            wchar_t buffer[1024] = {};
            GetWindowTextW(child, buffer, 1024);
            *reinterpret_cast<std::wstring*>(data) += buffer;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&text));
    return Narrow(text);
}

void press(HWND box, int button) {
    HWND control = GetDlgItem(box, button);
    ASSERT_NE(control, nullptr);
    SendMessageW(control, BM_CLICK, 0, 0);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A user of their own: roaming and local application data in a scratch folder.
struct User {
    explicit User(const std::string& lang = "") {
        env.set("APPDATA", (home.path() / "roaming").string());
        env.set("LOCALAPPDATA", (home.path() / "local").string());
        env.set("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt);
        if (lang.empty()) return;
        fs::create_directories(home.path() / "roaming" / "Korvex" / "config");
        std::ofstream(home.path() / "roaming" / "Korvex" / "config" / "config.json")
            << json{{"app", {{"lang", lang}}}}.dump();
    }
    std::string log() const { return readFile(home.path() / "roaming" / "Korvex" / "logs" / "client.log"); }
    TempDir home;
    ScopedEnv env;
};

TEST(Win32Window, WithoutTheRuntimeItSaysSoInTheUsersLanguageAndEnds) {
    struct Case {
        const char* lang;
        const char* says;
    };
    for (const Case& c : {Case{"", "Korvex Desktop 需要 Microsoft Edge WebView2 Runtime"},
                          Case{"en-US", "Korvex Desktop needs the Microsoft Edge WebView2 Runtime"}}) {
        RuntimeKey none;
        User user(c.lang);
        Program program;
        ASSERT_TRUE(program.Started());
        HWND box = findWindow(program.Id(), L"#32770");
        ASSERT_NE(box, nullptr) << c.lang;
        const std::string text = boxText(box);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        press(box, IDNO);
        EXPECT_EQ(program.Wait(30s), 1u) << c.lang;
        EXPECT_NE(user.log().find(
                      "[Korvex Desktop] the WebView2 Runtime is needed: no WebView2 runtime is installed"),
                  std::string::npos)
            << user.log();
    }
}

// Wine's browser opener (winebrowser) hands addresses to the Unix program its settings name: here
// one that records them.
class RecordedBrowser {
  public:
    RecordedBrowser() {
        fs::remove(log());
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
        const std::wstring program = Wide(KORVEX_RECORD_URL);
        RegSetValueExW(key, L"Browsers", 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                       static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }
    ~RecordedBrowser() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"Browsers"); }
    RecordedBrowser(const RecordedBrowser&) = delete;
    RecordedBrowser& operator=(const RecordedBrowser&) = delete;

    // The addresses opened so far, waited for up to `limit` when there is none yet.
    std::string Opened(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (readFile(log()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        return readFile(log());
    }

  private:
    static constexpr wchar_t kKey[] = L"Software\\Wine\\WineBrowser";
    static fs::path log() { return windowsPath(KORVEX_RECORD_URL ".log"); }
};

TEST(Win32Window, WithoutTheRuntimeItOpensTheDownloadPageWhenAsked) {
    RuntimeKey none;
    User user;
    RecordedBrowser browser;
    Program program;
    HWND box = findWindow(program.Id(), L"#32770");
    ASSERT_NE(box, nullptr);
    press(box, IDYES);
    EXPECT_EQ(program.Wait(30s), 1u);
    EXPECT_EQ(browser.Opened(10s), "https://developer.microsoft.com/microsoft-edge/webview2/\n");
}

TEST(Win32Window, ASecondCopyHandsOverToTheFirstAndEnds) {
    RuntimeKey none;
    User user;
    Program first;
    HWND box = findWindow(first.Id(), L"#32770");
    ASSERT_NE(box, nullptr);
    Program second;
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Wait(30s), 0u);
    EXPECT_TRUE(IsWindow(box));
    EXPECT_EQ(first.Wait(0ms), std::nullopt);
    press(box, IDNO);
    EXPECT_EQ(first.Wait(30s), 1u);
}

// The tests' runtime registered for the user, reporting to a file in the user's folder.
struct TestRuntime {
    explicit TestRuntime(User& user) : report(user.home.path() / "report.jsonl") {
        PlaceRuntimeLibrary(root.path() / "130.0.1.2", kTestRuntime);
        key.Write(L"130.0.1.2", root.path().wstring());
        user.env.set("KORVEX_TEST_RUNTIME_REPORT", report.string());
    }
    RuntimeKey key;
    TempDir root;
    fs::path report;
};

std::vector<json> readReport(const fs::path& path) {
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        // A line being written is not whole yet.
        if (json parsed = json::parse(line, nullptr, false); !parsed.is_discarded()) lines.push_back(parsed);
    return lines;
}

// The report's lines of one kind.
std::vector<json> linesOf(const std::vector<json>& report, const std::string& what) {
    std::vector<json> out;
    for (const json& line : report)
        if (line["what"] == what) out.push_back(line);
    return out;
}

json resourceLine(const std::vector<json>& report, const std::string& uriPart) {
    for (const json& line : linesOf(report, "resource"))
        if (line["uri"].get<std::string>().find(uriPart) != std::string::npos) return line;
    return json();
}

TEST(Win32Window, ASecondCopyBringsTheWindowHiddenInTheTrayBack) {
    User user;
    TestRuntime runtime(user);
    user.env.set("KORVEX_TEST_RUNTIME_PLAY", "hide");
    Program first;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (linesOf(readReport(runtime.report), "hidden").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_EQ(linesOf(readReport(runtime.report), "hidden").size(), 1u);
    HWND window = findWindow(first.Id(), L"KorvexDesktopWindow", 0ms);
    EXPECT_EQ(window, nullptr);

    Program second;
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.Wait(30s), 0u);
    EXPECT_NE(findWindow(first.Id(), L"KorvexDesktopWindow", 10s), nullptr);
    EXPECT_EQ(first.Wait(0ms), std::nullopt);
}

TEST(Win32Window, TheEndOfTheSessionPutsTheDataAwayFirst) {
    User user;
    TestRuntime runtime(user);
    user.env.set("KORVEX_TEST_RUNTIME_PLAY", "stay");
    Program program;
    HWND window = findWindow(program.Id(), L"KorvexDesktopWindow", 60s);
    ASSERT_NE(window, nullptr);
    DWORD_PTR answer = 0;
    ASSERT_NE(
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer), 0);
    EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
    // The system ends the process once the window has answered this.
    ASSERT_NE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer),
              0);
    EXPECT_NE(user.log().find("[Korvex Desktop] shutdown complete"), std::string::npos) << user.log();
}

TEST(Win32Window, ABrowserProcessThatEndedIsStartedAgain) {
    User user;
    TestRuntime runtime(user);
    user.env.set("KORVEX_TEST_RUNTIME_PLAY", "crash");
    Program program({L"--release-hidden-after", L"200"});
    EXPECT_EQ(program.Wait(90s), 0u);
    const std::vector<json> report = readReport(runtime.report);
    EXPECT_EQ(linesOf(report, "crash").size(), 1u);
    EXPECT_EQ(linesOf(report, "environment").size(), 2u);
    EXPECT_EQ(linesOf(report, "controller").size(), 2u);
    // The first view was closed, and the second served the whole page until the quit closed it.
    EXPECT_EQ(linesOf(report, "closed").size(), 2u);
    EXPECT_EQ(linesOf(report, "reply").at(0)["reply"], json({{"id", 1}, {"result", "2.9.1"}}));
}

// The user's text size in the accessibility settings ("Make text bigger"), given for the test's length.
class TextSize {
  public:
    explicit TextSize(DWORD percent) { Set(percent); }
    ~TextSize() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"TextScaleFactor"); }
    TextSize(const TextSize&) = delete;
    TextSize& operator=(const TextSize&) = delete;
    void Set(DWORD percent) {
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"TextScaleFactor", REG_DWORD, &percent, sizeof(percent));
    }

  private:
    static constexpr wchar_t kKey[] = L"Software\\Microsoft\\Accessibility";
};

// The values of `field` in the report's lines of one kind so far, once `enough` holds for them, or
// after a minute.
std::vector<double> reported(const fs::path& report, const std::string& what, const std::string& field,
                             const std::function<bool(const std::vector<double>&)>& enough) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<double> values;
    while (true) {
        values.clear();
        for (const json& line : linesOf(readReport(report), what))
            values.push_back(line[field].get<double>());
        if (enough(values) || std::chrono::steady_clock::now() >= deadline) return values;
        std::this_thread::sleep_for(50ms);
    }
}

// The page is zoomed by the user's text size exactly once: by the controller's zoom, unless the
// runtime draws at the text size itself. Each step sets the size while the window is open and lists
// the zoom factors given so far; a value past what the settings offer is taken at their largest.
TEST(Win32Window, TheWholePageFollowsTheUsersTextSize) {
    struct Step {
        DWORD percent;
        std::vector<double> zooms;
    };
    struct Case {
        const char* runtime;  // its rasterization scale, as the tests' runtime plays it
        std::vector<Step> steps;
    };
    const std::vector<Step> zoomed = {{200, {2.0}}, {150, {2.0, 1.5}}, {300, {2.0, 1.5, 2.25}}};
    for (const Case& c : {
             Case{"", zoomed},                                  // no rasterization scale
             Case{"dpi", zoomed},                               // the DPI scale alone
             Case{"dpi", {{101, {1.01}}, {100, {1.01, 1.0}}}},  // one step from 100 %
             Case{"text", {{200, {1.0}}, {150, {1.0}}, {300, {1.0}}, {101, {1.0}}}},  // the text size too
             Case{"text", {{101, {1.0}}}},            // told from 100 % at one step
             Case{"text-late", {{200, {2.0, 1.0}}}},  // first drawn at the DPI scale alone
         }) {
        SCOPED_TRACE(std::string("runtime scale ") + c.runtime);
        User user;
        TestRuntime runtime(user);
        TextSize textSize(c.steps.front().percent);
        user.env.set("KORVEX_TEST_RUNTIME_PLAY", "stay");
        user.env.set("KORVEX_TEST_RUNTIME_SCALE",
                     *c.runtime != '\0' ? std::optional<std::string>(c.runtime) : std::nullopt);
        Program program;
        ASSERT_TRUE(program.Started());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(step.percent);
            if (i > 0) textSize.Set(step.percent);
            // A runtime that draws at the text size has done so (and told the program) once it reports
            // the new scale, a moment after the program heard of the change itself.
            if (std::string_view(c.runtime).starts_with("text")) {
                const double scale = std::min<DWORD>(step.percent, 225) / 100.0;
                const auto drawn = [&](const std::vector<double>& s) {
                    return !s.empty() && s.back() == scale;
                };
                ASSERT_TRUE(drawn(reported(runtime.report, "rasterization", "scale", drawn)));
            }
            EXPECT_EQ(reported(runtime.report, "zoom", "factor",
                               [&](const std::vector<double>& z) { return z.size() >= step.zooms.size(); }),
                      step.zooms);
        }
    }
}

TEST(Win32Window, RunsFromStartToQuitAgainstTheTestRuntime) {
    User user;
    TestRuntime runtime(user);
    const fs::path& reportFile = runtime.report;

    Program program({L"--release-hidden-after", L"200"});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(90s), 0u);
    const std::vector<json> report = readReport(reportFile);
    ASSERT_FALSE(report.empty());

    // The environment: the installed runtime, the user's local data folder, the options' version.
    const json environment = report.front();
    EXPECT_EQ(environment["what"], "environment");
    EXPECT_EQ(environment["runtime_type"], 0);
    EXPECT_EQ(environment["reserved"], true);
    EXPECT_EQ(fs::path(environment["user_data_folder"].get<std::string>()),
              user.home.path() / "local" / "Korvex" / "WebView2");
    EXPECT_EQ(environment["target_version"], "92.0.902.49");

    // The controller in the program's window, the settings, the glue and the filter of the origin.
    ASSERT_EQ(linesOf(report, "controller").size(), 1u);
    EXPECT_EQ(linesOf(report, "controller")[0]["parent_is_window"], true);
    const json view = linesOf(report, "view").at(0);
    EXPECT_EQ(view["settings"]["AreHostObjectsAllowed"], false);
    EXPECT_EQ(view["settings"]["IsPasswordAutosaveEnabled"], false);
    EXPECT_EQ(view["settings"]["IsGeneralAutofillEnabled"], false);
    EXPECT_EQ(view["settings"]["IsWebMessageEnabled"], true);
    EXPECT_EQ(view["filters"], json::array({"https://app.korvex.invalid/*"}));
    EXPECT_EQ(view["glue_has_webview_transport"], true);
    // No text size set by the user: the page at its own size.
    EXPECT_EQ(linesOf(report, "zoom").at(0)["factor"], 1.0);

    // The page from memory, with the policy; a foreign address and a missing file refused.
    const json index = resourceLine(report, "app.korvex.invalid/index.html");
    ASSERT_EQ(index["status"], 200) << index;
    EXPECT_EQ(index["headers"]["Content-Type"], "text/html");
    EXPECT_EQ(index["headers"]["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(index["headers"]["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(index["headers"]["Cache-Control"], "no-cache");
    EXPECT_TRUE(
        index["headers"]["Content-Security-Policy"].get<std::string>().starts_with("default-src 'self'"));
    EXPECT_GT(index["bytes"].get<int>(), 0);
    const json script = resourceLine(report, "app.korvex.invalid/assets/");
    ASSERT_EQ(script["status"], 200) << script;
    EXPECT_EQ(script["headers"]["Content-Type"], "text/javascript");
    EXPECT_EQ(script["headers"]["Content-Security-Policy"], index["headers"]["Content-Security-Policy"]);
    EXPECT_EQ(resourceLine(report, "example.com/script.js")["status"], 404);
    EXPECT_EQ(resourceLine(report, "/no-such-file.js")["status"], 404);

    // The bridge: a call of the app's page answered, one of another origin not; events reach the page.
    EXPECT_EQ(linesOf(report, "reply").at(0)["reply"], json({{"id", 1}, {"result", "2.9.1"}}));
    EXPECT_EQ(linesOf(report, "foreign-reply").at(0)["answered"], false);
    const json workbench = linesOf(report, "workbench").at(0);
    std::vector<json> layoutEvents;
    for (const json& e : workbench["events"])
        if (e["event"].get<std::string>().starts_with("ui:layout_")) layoutEvents.push_back(e);
    EXPECT_EQ(layoutEvents, (std::vector<json>{{{"event", "ui:layout_changing"}, {"data", "standard"}},
                                               {{"event", "ui:layout_changed"}, {"data", "standard"}}}));
    // The standard workbench, the web view filling the window but for its resizing edge.
    EXPECT_EQ(workbench["window"], json::array({1200, 700}));
    EXPECT_EQ(workbench["bounds"], json::array({4, 4, 1196, 696}));

    // Files dropped on the page: their paths, from the runtime's file objects, reach the page.
    EXPECT_EQ(
        linesOf(report, "drop").at(0)["events"],
        json::array({{{"x", 120}, {"y", 80}, {"paths", {"C:\\photos\\a.png", "C:\\photos\\b b.jpg"}}}}));

    // Navigations away from the origin, new windows, permissions and downloads refused.
    const std::vector<json> navigations = linesOf(report, "navigation");
    ASSERT_EQ(navigations.size(), 2u);
    EXPECT_EQ(navigations[0]["cancelled"], false);
    EXPECT_EQ(navigations[1]["uri"], "https://example.com/elsewhere");
    EXPECT_EQ(navigations[1]["cancelled"], true);
    const json refusals = linesOf(report, "refusals").at(0);
    EXPECT_EQ(refusals["new_window_handled"], true);
    EXPECT_EQ(refusals["permission_state"], 2);
    EXPECT_EQ(refusals["download_cancelled"], true);

    // Hidden to the tray, the page was released; the program then quit and closed the web view.
    const json hidden = linesOf(report, "hidden").at(0);
    EXPECT_EQ(hidden["window_visible"], false);
    EXPECT_EQ(hidden["view_visible"], false);
    EXPECT_EQ(hidden["suspended"], true);
    EXPECT_EQ(linesOf(report, "closed").size(), 1u);
}

}  // namespace
