// The web view of the app on WebView2: the embedded UI served from memory at the app's origin under
// the same headers as on Linux, the bridge transport (web messages), the user's text size, and the
// refusals: other origins, new windows, downloads and permission requests.

#include <windows.h>

#include <shlwapi.h>

#include <cmath>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "platform/web/assets.h"
#include "platform/win32/shell_impl.h"
#include "platform/win32/webview2/options.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

using namespace webview2;

// Developer tools and the page's own context menu exist in debug builds only.
#ifdef NDEBUG
constexpr BOOL kDeveloperTools = FALSE;
#else
constexpr BOOL kDeveloperTools = TRUE;
#endif
constexpr size_t kHeldEventLimit = 1000;
// What the page's glue asks of the window itself (see platform/web/bridge.js): {"window": "drag"}
// when its title bar is pressed, {"window": "drop", "x", "y"} with the files dropped on it.
constexpr std::wstring_view kWindowRequest = LR"({"window":)";
// Test builds: the DevTools protocol on loopback, for a WebDriver (msedgedriver).
constexpr wchar_t kAutomationArguments[] = L"--remote-debugging-port=9222";

bool isWebAddress(std::wstring_view uri) {
    return uri.starts_with(L"https://") || uri.starts_with(L"http://");
}

// The request path of an app address: after the origin, without query or fragment.
std::string_view pathOf(const std::string& uri) {
    std::string_view rest = std::string_view(uri).substr(Narrow(kAppOrigin).size());
    return rest.substr(0, rest.find_first_of("?#"));
}

// ---- the app's pages, from memory

ComPtr<ICoreWebView2WebResourceResponse> respond(Shell::Impl& impl, int status, const wchar_t* reason,
                                                 std::string_view mime, std::string_view body,
                                                 bool withPolicy) {
    ComPtr<IStream> stream;
    stream.Attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    std::string headers = "Content-Type: " + std::string(mime);
    if (withPolicy)
        for (const web::Header& h : web::ResponseHeaders())
            headers += "\r\n" + std::string(h.name) + ": " + std::string(h.value);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    impl.environment->CreateWebResourceResponse(stream.Get(), status, reason, Wide(headers).c_str(),
                                                response.GetAddressOf());
    return response;
}

ComPtr<ICoreWebView2WebResourceResponse> answerRequest(Shell::Impl& impl, const std::wstring& uri,
                                                       const std::wstring& method) {
    constexpr std::string_view kText = "text/plain; charset=utf-8";
    if (!IsAppURI(uri)) return respond(impl, 404, L"Not Found", kText, "not found", false);
    if (method != L"GET")
        return respond(impl, 405, L"Method Not Allowed", kText, "method not allowed", false);
    const std::string address = Narrow(uri);
    const web::Asset* asset = web::FindAsset(pathOf(address));
    if (asset == nullptr) return respond(impl, 404, L"Not Found", kText, "not found", false);
    return respond(impl, 200, L"OK", asset->mime, asset->bytes, true);
}

HRESULT onResourceRequested(Shell::Impl& impl, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.GetAddressOf()))) return S_OK;
    LPWSTR uri = nullptr, method = nullptr;
    request->get_Uri(&uri);
    request->get_Method(&method);
    const std::wstring address = TakeString(uri), verb = TakeString(method);
    if (ComPtr<ICoreWebView2WebResourceResponse> response = answerRequest(impl, address, verb))
        args->put_Response(response.Get());
    return S_OK;
}

// ---- navigation

// Only the app's own pages load in the window, which opens no other window; a web link the user
// clicked opens in the browser instead.
HRESULT onNavigationStarting(Shell::Impl& impl, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::wstring uri = TakeString(raw);
    if (IsAppURI(uri)) {
        impl.appNavigation = true;
        impl.pageReady = false;
        return S_OK;
    }
    args->put_Cancel(TRUE);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (user && isWebAddress(uri)) (void)platform::OpenURL(Narrow(uri));
    return S_OK;
}

HRESULT onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR raw = nullptr;
    args->get_Uri(&raw);
    const std::wstring uri = TakeString(raw);
    BOOL user = FALSE;
    args->get_IsUserInitiated(&user);
    if (user && isWebAddress(uri)) (void)platform::OpenURL(Narrow(uri));
    return S_OK;
}

// Events wait while no page of the app is there to take them (start-up, a reload); the glue's
// listener exists once the document's content has loaded.
void flushEvents(Shell::Impl& impl) {
    for (std::wstring& json : std::exchange(impl.heldEvents, {}))
        PostEvent(impl, std::move(json));
}

// ---- the bridge

std::optional<std::string> callID(const std::string& text) {
    const nlohmann::json call = nlohmann::json::parse(text, nullptr, false);
    if (!call.is_object() || !call.contains("id")) return std::nullopt;
    return call["id"].dump();
}

// The paths of the files that came with a message; none where the runtime cannot pass files.
std::vector<std::string> passedFiles(ICoreWebView2WebMessageReceivedEventArgs* args) {
    std::vector<std::string> paths;
    auto args2 =
        Query<ICoreWebView2WebMessageReceivedEventArgs2>(args, IID_ICoreWebView2WebMessageReceivedEventArgs2);
    ComPtr<ICoreWebView2ObjectCollectionView> objects;
    if (!args2 || FAILED(args2->get_AdditionalObjects(objects.GetAddressOf())) || !objects) return paths;
    UINT32 count = 0;
    objects->get_Count(&count);
    for (UINT32 i = 0; i < count; ++i) {
        ComPtr<IUnknown> object;
        if (FAILED(objects->GetValueAtIndex(i, object.GetAddressOf()))) continue;
        auto file = Query<ICoreWebView2File>(object.Get(), IID_ICoreWebView2File);
        LPWSTR path = nullptr;
        if (file && SUCCEEDED(file->get_Path(&path))) paths.push_back(Narrow(TakeString(path)));
    }
    return paths;
}

void windowRequest(Shell::Impl& impl, ICoreWebView2WebMessageReceivedEventArgs* args,
                   const std::string& text) {
    const nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
    if (!request.is_object()) return;
    const std::string what = request.value("window", "");
    if (what == "drag") return BeginWindowDrag(impl);
    if (what != "drop") return;
    const std::vector<std::string> paths = passedFiles(args);
    if (paths.empty()) return;
    const nlohmann::json event = {
        {"event", "window:file-drop"},
        {"data", {{"x", request.value("x", 0)}, {"y", request.value("y", 0)}, {"paths", paths}}}};
    PostEvent(impl, Wide(event.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace)));
}

HRESULT onMessage(Shell::Impl& impl, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR rawSource = nullptr;
    args->get_Source(&rawSource);
    if (!IsAppURI(TakeString(rawSource))) return S_OK;
    LPWSTR rawText = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&rawText))) return S_OK;  // not a text: not ours
    const std::wstring text = TakeString(rawText);
    std::string message = Narrow(text);
    if (text.starts_with(kWindowRequest)) {
        windowRequest(impl, args, message);
        return S_OK;
    }
    auto reply = [&impl](std::string replyText) {
        impl.post([&impl, json = Wide(replyText)] {
            if (impl.view) impl.view->PostWebMessageAsJson(json.c_str());
        });
    };
    if (!impl.acceptingMessages.load()) {
        if (std::optional<std::string> id = callID(message))
            reply(R"({"id":)" + *id + R"(,"error":"the window is closing"})");
        return S_OK;
    }
    impl.hooks.onMessage(std::move(message), std::move(reply));
    return S_OK;
}

// A crashed page is loaded afresh, and a browser process that ended is started again, rather than
// leaving an empty window. The web view is made again after its callback has returned.
HRESULT onProcessFailed(Shell::Impl& impl, ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) return sender->Navigate(kStartURL);
    impl.post([&impl] {
        if (impl.restartWebView) impl.restartWebView();
    });
    return S_OK;
}

// ---- the controller

void applySettings(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.GetAddressOf()))) return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(kDeveloperTools);
    settings->put_AreDefaultContextMenusEnabled(kDeveloperTools);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    if (auto s4 = Query<ICoreWebView2Settings4>(settings.Get(), IID_ICoreWebView2Settings4)) {
        s4->put_IsPasswordAutosaveEnabled(FALSE);
        s4->put_IsGeneralAutofillEnabled(FALSE);
    }
}

void addHandlers(Shell::Impl& impl, ICoreWebView2* view, std::function<void()> onPageLoaded) {
    EventRegistrationToken token{};
    view->add_NavigationStarting(MakeHandler<ICoreWebView2NavigationStartingEventHandler>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     [&impl](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                                         return onNavigationStarting(impl, a);
                                     })
                                     .Get(),
                                 &token);
    view->add_NewWindowRequested(
        MakeHandler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* a) { return onNewWindow(a); })
            .Get(),
        &token);
    view->add_NavigationCompleted(
        MakeHandler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [&impl, onPageLoaded](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
                BOOL success = FALSE;
                a->get_IsSuccess(&success);
                if (success && std::exchange(impl.appNavigation, false)) {
                    impl.pageReady = true;
                    flushEvents(impl);
                    onPageLoaded();
                }
                return S_OK;
            })
            .Get(),
        &token);
    view->add_WebMessageReceived(MakeHandler<ICoreWebView2WebMessageReceivedEventHandler>(
                                     IID_ICoreWebView2WebMessageReceivedEventHandler,
                                     [&impl](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* a) {
                                         return onMessage(impl, a);
                                     })
                                     .Get(),
                                 &token);
    view->AddWebResourceRequestedFilter((std::wstring(kAppOrigin) + L"/*").c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        MakeHandler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [&impl](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* a) {
                return onResourceRequested(impl, a);
            })
            .Get(),
        &token);
    view->add_PermissionRequested(MakeHandler<ICoreWebView2PermissionRequestedEventHandler>(
                                      IID_ICoreWebView2PermissionRequestedEventHandler,
                                      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a) {
                                          return a->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                      })
                                      .Get(),
                                  &token);
    view->add_ProcessFailed(MakeHandler<ICoreWebView2ProcessFailedEventHandler>(
                                IID_ICoreWebView2ProcessFailedEventHandler,
                                [&impl](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* a) {
                                    return onProcessFailed(impl, sender, a);
                                })
                                .Get(),
                            &token);
    if (auto v4 = Query<ICoreWebView2_4>(view, IID_ICoreWebView2_4)) {
        v4->add_DownloadStarting(MakeHandler<ICoreWebView2DownloadStartingEventHandler>(
                                     IID_ICoreWebView2DownloadStartingEventHandler,
                                     [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a) {
                                         a->put_Cancel(TRUE);
                                         a->put_Handled(TRUE);
                                         return S_OK;
                                     })
                                     .Get(),
                                 &token);
    }
}

HRESULT onController(Shell::Impl& impl, ICoreWebView2Controller* controller,
                     std::function<void()> onPageLoaded) {
    impl.controller = controller;
    if (FAILED(controller->get_CoreWebView2(impl.view.ReleaseAndGetAddressOf())) || !impl.view) return E_FAIL;
    if (auto c2 = Query<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2))
        c2->put_DefaultBackgroundColor(
            {255, GetRValue(impl.background), GetGValue(impl.background), GetBValue(impl.background)});
    applySettings(impl.view.Get());
    impl.textScale = std::make_unique<TextScaleWatch>(impl);
    addHandlers(impl, impl.view.Get(), std::move(onPageLoaded));
    FitWebView(impl);
    controller->put_IsVisible(IsWindowVisible(impl.window) && !IsIconic(impl.window) ? TRUE : FALSE);
    // The glue is added asynchronously: the start page loads once it is there, so that it runs in it.
    const std::wstring glue = Wide(web::BridgeGlueScript());
    return impl.view->AddScriptToExecuteOnDocumentCreated(
        glue.c_str(),
        MakeHandler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [&impl](HRESULT, LPCWSTR) { return impl.view ? impl.view->Navigate(kStartURL) : S_OK; })
            .Get());
}

std::string failureText(const char* what, HRESULT hr) {
    return std::string(what) + ": " + SystemErrorText(static_cast<DWORD>(hr));
}

}  // namespace

bool IsAppURI(std::wstring_view uri) {
    const std::wstring_view origin(kAppOrigin);
    return uri.starts_with(origin) && uri.size() > origin.size() && uri[origin.size()] == L'/';
}

std::expected<void, std::string> CreateWebView(Shell::Impl& impl, const Runtime& runtime,
                                               std::function<void()> onPageLoaded,
                                               std::function<void(std::string)> onFailure) {
    auto onEnvironment = [&impl, onPageLoaded, onFailure](HRESULT hr, ICoreWebView2Environment* environment) {
        if (FAILED(hr) || environment == nullptr) {
            onFailure(failureText("the WebView2 environment could not be made", hr));
            return S_OK;
        }
        impl.environment = environment;
        auto onMade = [&impl, onPageLoaded, onFailure](HRESULT made, ICoreWebView2Controller* controller) {
            if (SUCCEEDED(made) && controller != nullptr) made = onController(impl, controller, onPageLoaded);
            if (FAILED(made)) onFailure(failureText("the WebView2 view could not be made", made));
            return S_OK;
        };
        hr = environment->CreateCoreWebView2Controller(
            impl.window, MakeHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                             IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, onMade)
                             .Get());
        if (FAILED(hr)) onFailure(failureText("the WebView2 view could not be made", hr));
        return S_OK;
    };
    const ComPtr<ICoreWebView2EnvironmentOptions> options =
        MakeEnvironmentOptions(impl.options.automation ? kAutomationArguments : L"");
    return webview2::CreateEnvironment(
        runtime, Wide(impl.options.dataDir), options.Get(),
        MakeHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, onEnvironment)
            .Get());
}

void FitWebView(Shell::Impl& impl) {
    if (!impl.controller) return;
    RECT bounds{};
    GetClientRect(impl.window, &bounds);
    if (Resizable(impl)) {
        const int edge = static_cast<int>(std::lround(kResizeEdge * WindowScale(impl.window)));
        InflateRect(&bounds, -edge, -edge);
    }
    impl.controller->put_Bounds(bounds);
}

void PostEvent(Shell::Impl& impl, std::wstring json) {
    if (!impl.view || !impl.pageReady || impl.released) {
        if (impl.heldEvents.size() >= kHeldEventLimit) impl.heldEvents.erase(impl.heldEvents.begin());
        impl.heldEvents.push_back(std::move(json));
        return;
    }
    impl.view->PostWebMessageAsJson(json.c_str());
}

// The page keeps its state while it sleeps: nothing is loaded again when it wakes.
void ReleasePage(Shell::Impl& impl) {
    if (!impl.controller || impl.released || impl.dialogOpen) return;
    auto v3 = Query<ICoreWebView2_3>(impl.view.Get(), IID_ICoreWebView2_3);
    if (!v3) return;
    impl.released = true;
    impl.controller->put_IsVisible(FALSE);
    v3->TrySuspend(MakeHandler<ICoreWebView2TrySuspendCompletedHandler>(
                       IID_ICoreWebView2TrySuspendCompletedHandler, [](HRESULT, BOOL) { return S_OK; })
                       .Get());
}

// Showing the web view wakes it.
void RestorePage(Shell::Impl& impl) {
    if (!impl.released) return;
    impl.released = false;
    if (impl.controller) impl.controller->put_IsVisible(TRUE);
    flushEvents(impl);
}

void CloseWebView(Shell::Impl& impl) {
    impl.textScale.reset();
    if (impl.controller) impl.controller->Close();
    impl.appNavigation = impl.pageReady = impl.released = false;
    impl.view.Reset();
    impl.controller.Reset();
    impl.environment.Reset();
}

}  // namespace platform::win32
