// The tests' WebView2 runtime: an EmbeddedBrowserWebView.dll of our own, found by the window
// program's loader like the real one, implementing the interfaces the program declares. It plays a
// page on the program's window thread: it loads the start page through the program's resource
// handler (the index, one asset and a foreign address), sends bridge calls as web messages, tries to
// leave the app's origin, to open a window, to download and to ask for a permission, hides the window
// to the tray and quits. Every step is written as one JSON line to the file named by
// KORVEX_TEST_RUNTIME_REPORT, which the test reads once the program has ended. With
// KORVEX_TEST_RUNTIME_PLAY=hide it only loads the page, hides the window to the tray once the page is
// up and leaves the program running; with "stay" it loads the page and does nothing else; with "crash"
// the first browser process ends under the page, and the second plays the whole page.
//
// KORVEX_TEST_RUNTIME_SCALE names the runtime's rasterization scale (ICoreWebView2Controller3): unset,
// it has none; "dpi", the monitor's DPI scale alone (the runtimes of 2021); "text", that times the
// user's text size, which it follows a moment after the setting changes (current runtimes);
// "text-late", the same, but drawing at the DPI scale alone until a moment after the start (as current
// runtimes may). Each scale it draws at is reported.

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/win32/wide.h"
#include "tests/platform/webview2_runtime/objects.h"

namespace testruntime {
namespace {

using platform::win32::Narrow;
using platform::win32::Wide;
using json = nlohmann::json;

constexpr wchar_t kOrigin[] = L"https://app.korvex.invalid";
constexpr UINT kPollMs = 20;
constexpr int kWaitLimitMs = 15000;
// How long after a change of the text size the runtime draws at the new one: past the moment the
// program hears of the change itself.
constexpr UINT kTextSizeLagMs = 300;

void report(const json& line) {
    wchar_t path[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"KORVEX_TEST_RUNTIME_REPORT", path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    if (FILE* f = _wfopen(path, L"ab")) {
        const std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// ---- steps on the program's window thread, one timer each

std::map<UINT_PTR, std::function<void()>>& timers() {
    static std::map<UINT_PTR, std::function<void()>> all;
    return all;
}

void CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto it = timers().find(id);
    if (it == timers().end()) return;
    std::function<void()> fn = std::move(it->second);
    timers().erase(it);
    fn();
}

void later(std::function<void()> fn, UINT ms = 0) {
    timers()[SetTimer(nullptr, 0, ms, onTimer)] = std::move(fn);
}

// Runs `then` once `ready` holds, or when the wait runs out (with `ready` false).
void when(std::function<bool()> ready, std::function<void(bool)> then, int leftMs = kWaitLimitMs) {
    if (ready()) return then(true);
    if (leftMs <= 0) return then(false);
    later([=] { when(ready, then, leftMs - static_cast<int>(kPollMs)); }, kPollMs);
}

std::string readStream(IStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &got)) && got > 0)
        out.append(buffer, got);
    return out;
}

// ---- the runtime's objects

class Settings final : public Object<ICoreWebView2Settings4> {
  public:
    Settings()
        : Object({&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                  &IID_ICoreWebView2Settings4}) {}
    json values = json::object();
#define KORVEX_SETTING(name)                                    \
    HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override { \
        values[#name] = value != FALSE;                         \
        return S_OK;                                            \
    }
    KORVEX_SETTING(IsScriptEnabled)
    KORVEX_SETTING(IsWebMessageEnabled)
    KORVEX_SETTING(AreDefaultScriptDialogsEnabled)
    KORVEX_SETTING(IsStatusBarEnabled)
    KORVEX_SETTING(AreDevToolsEnabled)
    KORVEX_SETTING(AreDefaultContextMenusEnabled)
    KORVEX_SETTING(IsZoomControlEnabled)
    KORVEX_SETTING(IsBuiltInErrorPageEnabled)
    KORVEX_SETTING(IsPasswordAutosaveEnabled)
    KORVEX_SETTING(IsGeneralAutofillEnabled)
#undef KORVEX_SETTING
    HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL value) override {
        values["AreHostObjectsAllowed"] = value != FALSE;
        return S_OK;
    }
};

class Environment;

class WebView final : public Object<ICoreWebView2_4> {
  public:
    explicit WebView(Environment* environment)
        : Object({&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4}),
          environment_(environment) {}

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        *out = settings.Get();
        settings->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        later([this, u = std::wstring(uri)] { load(u); });
        return S_OK;
    }
#define KORVEX_EVENT(method, Handler, member)                                                    \
    HRESULT STDMETHODCALLTYPE method(Handler* handler, EventRegistrationToken* token) override { \
        member = handler;                                                                        \
        token->value = 1;                                                                        \
        return S_OK;                                                                             \
    }
    KORVEX_EVENT(add_NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigationStarting)
    KORVEX_EVENT(add_NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigationCompleted)
    KORVEX_EVENT(add_PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissionRequested)
    KORVEX_EVENT(add_ProcessFailed, ICoreWebView2ProcessFailedEventHandler, processFailed)
    KORVEX_EVENT(add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, messageReceived)
    KORVEX_EVENT(add_NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, newWindowRequested)
    KORVEX_EVENT(add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resourceRequested)
    KORVEX_EVENT(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, contentLoaded)
    KORVEX_EVENT(add_DownloadStarting, ICoreWebView2DownloadStartingEventHandler, downloadStarting)
#undef KORVEX_EVENT
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        scripts.push_back(Narrow(script));
        ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        if (done) later([done] { done->Invoke(S_OK, L"1"); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        filters.push_back(Narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override {
        json message = json::parse(Narrow(text), nullptr, false);
        if (message.is_object() && message.contains("event"))
            events.push_back(message);
        else if (message.is_object() && message.contains("id"))
            replies[message["id"].dump()] = message;
        else
            report({{"what", "bad-message"}, {"text", Narrow(text)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override {
        suspended = !visible;
        if (handler != nullptr) handler->Invoke(suspended ? S_OK : E_FAIL, suspended ? TRUE : FALSE);
        return S_OK;
    }

    // ---- the page

    void load(const std::wstring& uri);
    void afterFirstPage();
    void hideAndStay();
    json request(const std::wstring& uri, std::string* body = nullptr);
    void send(const std::wstring& source, int id, const std::string& method);
    bool replied(int id) const {
        return replies.contains(std::to_string(id));
    }

    ComPtr<Settings> settings = Make<Settings>();
    ComPtr<ICoreWebView2NavigationStartingEventHandler> navigationStarting;
    ComPtr<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted;
    ComPtr<ICoreWebView2PermissionRequestedEventHandler> permissionRequested;
    ComPtr<ICoreWebView2ProcessFailedEventHandler> processFailed;
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> messageReceived;
    ComPtr<ICoreWebView2NewWindowRequestedEventHandler> newWindowRequested;
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resourceRequested;
    ComPtr<ICoreWebView2DOMContentLoadedEventHandler> contentLoaded;
    ComPtr<ICoreWebView2DownloadStartingEventHandler> downloadStarting;
    std::vector<std::string> scripts, filters;
    std::vector<json> events;
    std::map<std::string, json> replies;
    HWND parent = nullptr;
    RECT bounds{};
    bool visible = false, suspended = false, loaded = false;

  private:
    Environment* environment_;
};

std::wstring variable(const wchar_t* name) {
    wchar_t value[16] = {};
    GetEnvironmentVariableW(name, value, 16);
    return value;
}

// The user's text size as the system gives it to programs: 100 % to 225 %.
double textSize() {
    DWORD percent = 100, size = sizeof(percent);
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Accessibility", L"TextScaleFactor",
                 RRF_RT_REG_DWORD, nullptr, &percent, &size);
    return std::clamp<DWORD>(percent, 100, 225) / 100.0;
}

class Controller final : public Object<ICoreWebView2Controller3> {
  public:
    explicit Controller(ComPtr<WebView> v)
        : Object(
              {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, &IID_ICoreWebView2Controller3}),
          view(std::move(v)) {
        if (scale_.empty()) return;
        text_ = scale_ == L"text" ? textSize() : 1.0;
        rasterization_ = dpiScale() * text_;
        report({{"what", "rasterization"}, {"scale", rasterization_}});
        if (scale_.starts_with(L"text"))
            later([self = ComPtr<Controller>(this)] { self->followTextSize(); }, kPollMs);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (scale_.empty() && IsEqualIID(iid, IID_ICoreWebView2Controller3)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Object::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
        view->visible = value != FALSE;
        if (view->visible) view->suspended = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
        view->bounds = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double value) override {
        report({{"what", "zoom"}, {"factor", value}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override {
        closed_ = true;
        report({{"what", "closed"}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        *out = view.Get();
        view->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        report({{"what", "background"}, {"argb", {colour.A, colour.R, colour.G, colour.B}}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* out) override {
        *out = rasterization_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(
        ICoreWebView2RasterizationScaleChangedEventHandler* handler, EventRegistrationToken* token) override {
        scaleChanged_ = handler;
        token->value = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken) override {
        scaleChanged_.Reset();
        return S_OK;
    }
    ComPtr<WebView> view;

  private:
    double dpiScale() const {
        const UINT dpi = GetDpiForWindow(view->parent);
        return dpi > 0 ? dpi / 96.0 : 1.0;
    }
    // Polls the setting while the view is open; draws at a new size a moment after it is set.
    void followTextSize() {
        if (closed_) return;
        if (const double text = textSize(); text != text_) {
            text_ = text;
            later([self = ComPtr<Controller>(this)] { self->rasterize(self->dpiScale() * self->text_); },
                  kTextSizeLagMs);
        }
        later([self = ComPtr<Controller>(this)] { self->followTextSize(); }, kPollMs);
    }
    void rasterize(double scale) {
        if (closed_ || scale == rasterization_) return;
        rasterization_ = scale;
        if (scaleChanged_) scaleChanged_->Invoke(this, nullptr);
        report({{"what", "rasterization"}, {"scale", scale}});
    }

    const std::wstring scale_ = variable(L"KORVEX_TEST_RUNTIME_SCALE");
    double text_ = 1.0, rasterization_ = 1.0;
    ComPtr<ICoreWebView2RasterizationScaleChangedEventHandler> scaleChanged_;
    bool closed_ = false;
};

class Environment final : public Object<ICoreWebView2Environment> {
  public:
    Environment() : Object({&IID_ICoreWebView2Environment}) {}
    // Counts the environments made in this process, from 1.
    const int number = ++made();
    static int& made() {
        static int count = 0;
        return count;
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
        later([this, parent, done] {
            auto view = Make<WebView>(this);
            view->parent = parent;
            auto controller = Make<Controller>(view);
            report({{"what", "controller"}, {"parent_is_window", IsWindow(parent) != FALSE}});
            done->Invoke(S_OK, controller.Get());
            report({{"what", "view"},
                    {"settings", view->settings->values},
                    {"filters", view->filters},
                    {"glue_has_webview_transport",
                     !view->scripts.empty() && view->scripts[0].find("chrome.webview") != std::string::npos},
                    {"visible", view->visible}});
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR,
                                                        LPCWSTR headers,
                                                        ICoreWebView2WebResourceResponse** out) override {
        *out = new Response(status, headers != nullptr ? headers : L"", readStream(content));
        return S_OK;
    }
};

json headerMap(const std::wstring& text) {
    json out = json::object();
    const std::string all = Narrow(text);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
        start = end + 2;
    }
    return out;
}

json WebView::request(const std::wstring& uri, std::string* body) {
    auto args = Make<ResourceArgs>(Make<Request>(uri, L"GET"));
    if (resourceRequested) resourceRequested->Invoke(this, args.Get());
    json line = {{"what", "resource"}, {"uri", Narrow(uri)}};
    if (!args->response) {
        line["answered"] = false;
        return line;
    }
    line["answered"] = true;
    line["status"] = args->response->status;
    line["headers"] = headerMap(args->response->headers);
    line["bytes"] = args->response->body.size();
    if (body != nullptr) *body = args->response->body;
    return line;
}

void WebView::send(const std::wstring& source, int id, const std::string& method) {
    const json call = {{"id", id}, {"method", method}, {"args", json::array()}};
    auto args = Make<MessageArgs>(source, Wide(call.dump()));
    if (messageReceived) messageReceived->Invoke(this, args.Get());
}

void WebView::load(const std::wstring& uri) {
    auto starting = Make<NavigationStartingArgs>(uri, false);
    if (navigationStarting) navigationStarting->Invoke(this, starting.Get());
    report({{"what", "navigation"}, {"uri", Narrow(uri)}, {"cancelled", starting->cancel != FALSE}});
    if (starting->cancel) return;
    std::string index;
    json page = request(uri, &index);
    report(page);
    if (!loaded) {
        std::smatch asset;
        if (std::regex_search(index, asset, std::regex(R"re(src="\.?(/assets/[^"]+\.js)")re")))
            report(request(std::wstring(kOrigin) + Wide(asset[1].str())));
        report(request(L"https://example.com/script.js"));
        report(request(std::wstring(kOrigin) + L"/no-such-file.js"));
    }
    if (contentLoaded) contentLoaded->Invoke(this, Make<ContentLoadedArgs>().Get());
    if (navigationCompleted) navigationCompleted->Invoke(this, Make<CompletedArgs>().Get());
    if (std::exchange(loaded, true)) return;
    const std::wstring play = variable(L"KORVEX_TEST_RUNTIME_PLAY");
    if (play == L"hide")
        hideAndStay();
    else if (play == L"stay")
        report({{"what", "page-loaded"}});
    else if (play == L"crash" && environment_->number == 1)
        later([this] {
            // The browser process ends under the first page; the program starts another.
            report({{"what", "crash"}});
            processFailed->Invoke(
                this, Make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED).Get());
        });
    else
        later([this] { afterFirstPage(); }, 100);
}

void WebView::hideAndStay() {
    // Once the page-ready hook has given the window its sign-in shape: hidden, then shown again.
    when([this] { return !IsWindowVisible(parent); },
         [this](bool) {
             when([this] { return IsWindowVisible(parent) != FALSE; },
                  [this](bool) {
                      later(
                          [this] {
                              send(std::wstring(kOrigin) + L"/index.html", 1, "app.App.HideToTray");
                              when([this] { return !IsWindowVisible(parent); },
                                   [](bool hidden) {
                                       report({{"what", "hidden"}, {"window_visible", !hidden}});
                                   });
                          },
                          500);
                  });
         });
}

void WebView::afterFirstPage() {
    const std::wstring page = std::wstring(kOrigin) + L"/index.html";
    // A call from the app's page gets its reply; one from another origin none.
    send(page, 1, "app.App.GetVersion");
    send(L"https://evil.example/", 2, "app.App.GetVersion");
    when([this] { return replied(1); },
         [this, page](bool) {
             report({{"what", "reply"}, {"id", 1}, {"reply", replied(1) ? replies["1"] : json()}});
             report({{"what", "foreign-reply"}, {"answered", replied(2)}});
             // Events: the workbench's layout events reach the page.
             send(page, 3, "app.App.EnterWorkbenchWindow");
             when(
                 [this] {
                     for (const json& e : events)
                         if (e["event"] == "ui:layout_changed") return replied(3);
                     return false;
                 },
                 [this, page](bool) {
                     RECT window{};
                     GetWindowRect(parent, &window);
                     report({{"what", "workbench"},
                             {"events", events},
                             {"window", {window.right - window.left, window.bottom - window.top}},
                             {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
                     // Files dropped on the page reach it with their paths.
                     const json drop = {{"window", "drop"}, {"x", 120}, {"y", 80}};
                     auto dropped = Make<MessageArgs>(
                         page, Wide(drop.dump()),
                         std::vector<std::wstring>{L"C:\\photos\\a.png", L"C:\\photos\\b b.jpg"});
                     if (messageReceived) messageReceived->Invoke(this, dropped.Get());
                     json drops = json::array();
                     for (const json& e : events)
                         if (e["event"] == "window:file-drop") drops.push_back(e["data"]);
                     report({{"what", "drop"}, {"events", drops}});
                     // The refusals.
                     load(L"https://example.com/elsewhere");
                     auto window2 = Make<NewWindowArgs>(L"https://example.com/popup");
                     if (newWindowRequested) newWindowRequested->Invoke(this, window2.Get());
                     auto permission = Make<PermissionArgs>();
                     if (permissionRequested) permissionRequested->Invoke(this, permission.Get());
                     auto download = Make<DownloadArgs>();
                     if (downloadStarting) downloadStarting->Invoke(this, download.Get());
                     report({{"what", "refusals"},
                             {"new_window_handled", window2->handled != FALSE},
                             {"permission_state", static_cast<int>(permission->state)},
                             {"download_cancelled", download->cancel != FALSE}});
                     // Hidden to the tray, the page sleeps.
                     send(page, 4, "app.App.HideToTray");
                     when([this] { return suspended && !IsWindowVisible(parent); },
                          [this, page](bool) {
                              report({{"what", "hidden"},
                                      {"window_visible", IsWindowVisible(parent) != FALSE},
                                      {"view_visible", visible},
                                      {"suspended", suspended}});
                              send(page, 5, "app.App.QuitApp");
                          });
                 });
         });
}

}  // namespace
}  // namespace testruntime

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool reserved, int runtimeType, LPCWSTR userDataFolder, IUnknown* options,
    webview2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace testruntime;
    json line = {{"what", "environment"},
                 {"reserved", reserved},
                 {"runtime_type", runtimeType},
                 {"user_data_folder", userDataFolder != nullptr ? Narrow(userDataFolder) : ""}};
    if (auto o = Query<ICoreWebView2EnvironmentOptions>(options, IID_ICoreWebView2EnvironmentOptions)) {
        LPWSTR version = nullptr, arguments = nullptr;
        o->get_TargetCompatibleBrowserVersion(&version);
        o->get_AdditionalBrowserArguments(&arguments);
        line["target_version"] = Narrow(TakeString(version));
        line["arguments"] = Narrow(TakeString(arguments));
    }
    report(line);
    ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done(handler);
    later([done] { done->Invoke(S_OK, Make<Environment>().Get()); });
    return S_OK;
}
