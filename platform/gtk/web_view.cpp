// The web view of the app: the embedded UI served from the app's scheme under a strict policy, the
// bridge transport, native file drops and (test builds) WebDriver automation.

#include <gio/gio.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/shell_impl.h"
#include "platform/web/assets.h"

namespace platform::gtk {
namespace {

// The detail in the signal name that createContentManager connects spells out the same word, so
// the two must be changed together.
constexpr const char* kMessageHandler = "korvex";
// With 1000 events waiting, EvaluateEvent drops the oldest to make room for the next, so a long
// wait costs early events and not unbounded memory.
constexpr size_t kHeldEventLimit = 1000;
// The web process's memory limit (MiB) for WebKit's memory-pressure checks: the idle workbench needs
// about 150.
constexpr guint kPageMemoryLimitMiB = 320;

// Gives back one reference, so a GPtr may only be built from a reference its holder owns, such as
// the result of a constructor function.
template <typename T>
struct GObjectUnref {
    void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref<T>>;

// For text that GLib or JSC allocated and the caller must release with g_free, not with delete.
struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// ---- the app's scheme ----

void finishWithStatus(WebKitURISchemeRequest* request, int status, std::string_view text) {
    // The stream can be read after this function has returned, so it gets its own copy of the text
    // and frees it with g_free.
    GPtr<GInputStream> body(g_memory_input_stream_new_from_data(g_memdup2(text.data(), text.size()),
                                                                static_cast<gssize>(text.size()), g_free));
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(text.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serveAsset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!IsAppURI(uri)) return finishWithStatus(request, 404, "not found");
    if (std::strcmp(webkit_uri_scheme_request_get_http_method(request), "GET") != 0)
        return finishWithStatus(request, 405, "method not allowed");
    const web::Asset* asset = web::FindAsset(webkit_uri_scheme_request_get_path(request));
    if (asset == nullptr) return finishWithStatus(request, 404, "not found");

    // The embedded bytes live as long as the program: no copy.
    GPtr<GInputStream> body(g_memory_input_stream_new_from_data(
        asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    GPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(asset->bytes.size())));
    const std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // These headers replace the response's own, so the type is repeated here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    for (const web::Header& h : web::ResponseHeaders())
        soup_message_headers_append(headers, std::string(h.name).c_str(), std::string(h.value).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- navigation ----

bool isWebAddress(const char* uri) {
    // The prefix test is case-sensitive and null gives false. Addresses of other schemes, file: or
    // mailto: for example, are therefore never handed to the browser.
    return uri != nullptr && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"));
}

// Only the app's own pages load in the window and it opens no other window. A web link the user
// clicked opens in the browser instead.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
    // FALSE leaves responses to WebKit's default handling. It must come first, because a response
    // decision is not a navigation decision and the cast below would not fit it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // An app page asked for in a new window fails this test too, so it is ignored like a foreign
    // address.
    if (!newWindow && IsAppURI(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Whatever gets here is not loaded. A clicked https link is ignored in the view and then
    // opened in the browser; a script that navigates to the same address without a click is just
    // ignored.
    webkit_policy_decision_ignore(decision);
    const bool clicked =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (clicked && webkit_navigation_action_is_user_gesture(action) && isWebAddress(uri))
        (void)platform::OpenURL(uri);
    return TRUE;
}

// Null tells WebKit that no new view was made. Any user gesture is enough here, not only a link
// click, so a button whose script opens a web address reaches the browser as well.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (webkit_navigation_action_is_user_gesture(action) && isWebAddress(uri)) (void)platform::OpenURL(uri);
    return nullptr;
}

// Allocated in CreateWebView and owned by the load-changed connection, which deletes it when the
// handler is disconnected, at the latest with the view.
struct PageLoaded {
    Shell* shell;
    std::function<void()> handler;
};

// Events wait while no page of the app is there to take them (start-up, a reload).
void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& loaded = *static_cast<PageLoaded*>(data);
    Shell::Impl& impl = loaded.shell->impl();
    // This comes before the address check, so events are held from the start of any load, whatever
    // page it leads to.
    if (event == WEBKIT_LOAD_STARTED) {
        impl.pageReady = false;
        return;
    }
    if (!IsAppURI(webkit_web_view_get_uri(view))) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
        // Must be set before the loop: EvaluateEvent would otherwise put each script back in the
        // queue. The exchange empties the queue first, so the loop runs over a list nobody else
        // changes.
        impl.pageReady = true;
        for (const std::string& script : std::exchange(impl.heldEvents, {}))
            EvaluateEvent(impl, script);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        // The page-ready hook sets a fresh start's sign-in geometry; a restored page keeps the window.
        if (!std::exchange(impl.resuming, false)) loaded.handler();
    }
}

// A crashed page is loaded afresh rather than leaving an empty window.
void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // released while hidden
    g_warning("web process ended (reason %d); reloading the page", static_cast<int>(reason));
    // The start address carries neither the old fragment nor "?resumed", so the page begins
    // afresh, unlike in RestorePage.
    webkit_web_view_load_uri(view, kStartURL);
}

// ---- moving the window by its title bar ----

// What the page's glue posts on a press of the title bar (see platform/web/bridge.js).
constexpr std::string_view kDragRequest = R"({"window":"drag"})";

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& impl = static_cast<Shell*>(data)->impl();
    if (event->type == GDK_BUTTON_PRESS)
        impl.lastPress = Shell::Impl::Press{event->button, static_cast<int>(event->x_root),
                                            static_cast<int>(event->y_root), event->time};
    return FALSE;  // the page sees every press
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<Shell*>(data)->impl().lastPress.reset();
    return FALSE;
}

// The window manager (or, without one, GDK itself) moves the window while the button stays down. A
// request after the button was released starts nothing.
void beginWindowDrag(Shell::Impl& impl) {
    if (!impl.lastPress || impl.lastPress->button != 1 || impl.window == nullptr) return;
    const Shell::Impl::Press press = *impl.lastPress;
    gtk_window_begin_move_drag(impl.window, static_cast<gint>(press.button), press.rootX, press.rootY,
                               press.time);
}

// ---- the bridge ----

gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
    auto& impl = static_cast<Shell*>(data)->impl();
    if (!impl.acceptingMessages.load() || impl.view == nullptr) {
        webkit_script_message_reply_return_error_message(reply, "the window is closing");
        return TRUE;
    }
    if (!IsAppURI(webkit_web_view_get_uri(impl.view))) {
        webkit_script_message_reply_return_error_message(reply, "bridge refused for this page");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "bridge messages are JSON text");
        return TRUE;
    }
    GText text(jsc_value_to_string(value));
    if (std::string_view(text.get()) == kDragRequest) {
        beginWindowDrag(impl);
        GPtr<JSCValue> none(jsc_value_new_null(jsc_value_get_context(value)));
        webkit_script_message_reply_return_value(reply, none.get());
        return TRUE;
    }
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    auto answer = [reply, context](std::string replyText) {
        PostToMain([reply, context, replyText = std::move(replyText)] {
            GPtr<JSCValue> result(jsc_value_new_string(context, replyText.c_str()));
            webkit_script_message_reply_return_value(reply, result.get());
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    };
    impl.hooks.onMessage(text.get(), std::move(answer));
    return TRUE;
}

// ---- native file drops ----

// What the current drag carries, learnt when WebKit asks for the data (during the motion or at the
// drop); the drop itself may come before or after that.
struct DropState {
    Shell* shell = nullptr;
    GdkDragContext* context = nullptr;  // the drag the paths belong to (compared, never dereferenced)
    std::vector<std::string> paths;
    // True from the arrival of a URI list until a drop uses it or another drag begins.
    bool havePaths = false;
    // True when the drop came before its data; the next URI list then triggers the event.
    bool dropPending = false;
    int x = 0, y = 0;
};

std::vector<std::string> localPaths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return paths;
    for (gchar** u = uris; *u != nullptr; ++u) {
        GText path(g_filename_from_uri(*u, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    g_strfreev(uris);
    return paths;
}

// Both orders end here. If the data comes first, onDragDrop finds havePaths set and calls this; if
// the drop comes first, it sets dropPending and onDragDataReceived calls this. A drop without any
// local file emits nothing.
void emitDrop(DropState& drop) {
    drop.dropPending = false;
    if (drop.paths.empty()) return;
    drop.shell->EventsEmit("window:file-drop", {{"x", drop.x}, {"y", drop.y}, {"paths", drop.paths}});
}

void onDragDataReceived(GtkWidget*, GdkDragContext* context, int, int, GtkSelectionData* data, guint, guint,
                        gpointer user) {
    auto& drop = *static_cast<DropState*>(user);
    const GdkAtom target = gtk_selection_data_get_target(data);
    // WebKit may ask for the same drag in several formats. Without this test, a reply in plain
    // text or HTML would replace the paths with an empty list.
    if (target != gdk_atom_intern_static_string("text/uri-list")) return;
    drop.context = context;
    drop.paths = localPaths(data);
    drop.havePaths = true;
    if (drop.dropPending) emitDrop(drop);
}

gboolean onDragDrop(GtkWidget*, GdkDragContext* context, int x, int y, guint, gpointer user) {
    auto& drop = *static_cast<DropState*>(user);
    drop.x = x;
    drop.y = y;
    // The context is compared as well, so that paths learnt from an earlier drag are not reported
    // for this one.
    if (drop.havePaths && drop.context == context)
        emitDrop(drop);
    else
        drop.dropPending = true;
    drop.havePaths = false;
    return FALSE;  // WebKit's own drop handling goes on
}

// A context not seen before means a new drag, and everything remembered of the last one is
// cleared. FALSE lets WebKit go on with its own motion handling, which is what asks for the data.
gboolean onDragMotion(GtkWidget*, GdkDragContext* context, int, int, guint, gpointer user) {
    auto& drop = *static_cast<DropState*>(user);
    if (drop.context != context) {
        drop.context = context;
        drop.havePaths = false;
        drop.dropPending = false;
        drop.paths.clear();
    }
    return FALSE;
}

// ---- automation (test builds) ----

WebKitWebView* onCreateWebViewForAutomation(WebKitAutomationSession*, gpointer data) {
    // The driver is given the app's existing view, so it works on the real window and no second
    // one is made.
    return static_cast<Shell*>(data)->impl().view;
}

void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "korvex-desktop");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebViewForAutomation), data);
}

// Returns a context the caller owns. The shell's address is handed to the automation signal, so
// the shell has to outlive the context.
WebKitWebContext* createContext(Shell& shell, const WindowOptions& options) {
    // An empty directory option is passed as null, which leaves the choice of place to WebKit.
    GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
        "base-data-directory", options.dataDir.empty() ? nullptr : options.dataDir.c_str(),
        "base-cache-directory", options.cacheDir.empty() ? nullptr : options.cacheDir.c_str(), nullptr));
    // A page that grows past its share over a long day gives caches back: from half the limit on the
    // web process frees what it can at each check, from three quarters on more eagerly. It is never
    // killed for its size.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    // With a limit of 320 MiB the thresholds below fall at 240 MiB (0.75) and 160 MiB (0.5), the
    // lower one just above the idle size.
    webkit_memory_pressure_settings_set_memory_limit(pressure, kPageMemoryLimitMiB);
    // The strict threshold goes first because WebKit requires the conservative one to be smaller:
    // its default strict value is 0.5, so setting 0.5 as conservative before this line would be
    // refused.
    webkit_memory_pressure_settings_set_strict_threshold(pressure, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, 0.5);
    // The pressure settings can only be given at construction, hence g_object_new with properties.
    // The context keeps a copy, so they are freed right after.
    auto* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, kAppScheme, serveAsset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Pages of the scheme count as secure contexts, and the next call lets requests to it take
    // part in CORS.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(onAutomationStarted), &shell);
    }
    return context;
}

WebKitUserContentManager* createContentManager(Shell& shell) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    const std::string glue(web::BridgeGlueScript());
    WebKitUserScript* script =
        webkit_user_script_new(glue.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::korvex", G_CALLBACK(onMessage), &shell);
    return manager;
}

// Script may not open windows without a user gesture, which complements onCreate, and the
// developer tools are available only under automation.
WebKitSettings* createSettings(const WindowOptions& options) {
    return webkit_settings_new_with_settings(
        "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras", options.automation,
        "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE, nullptr);
}

}  // namespace

// Runs the script at once if a page is ready, else queues it for onLoadChanged to deliver in
// order. No callback is passed, so the result and any script error are ignored.
void EvaluateEvent(Shell::Impl& impl, const std::string& script) {
    if (impl.view == nullptr) return;
    if (!impl.pageReady) {
        if (impl.heldEvents.size() >= kHeldEventLimit) impl.heldEvents.erase(impl.heldEvents.begin());
        impl.heldEvents.push_back(script);
        return;
    }
    webkit_web_view_evaluate_javascript(impl.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void ReleasePage(Shell::Impl& impl) {
    // A non-empty releasedURI marks the page as already released. An open dialog also prevents the
    // release.
    if (impl.view == nullptr || !impl.releasedURI.empty() || !impl.dialogs.empty()) return;
    const char* uri = webkit_web_view_get_uri(impl.view);
    if (!IsAppURI(uri)) return;
    // The address is saved and pageReady cleared before the process ends: RestorePage needs the
    // first, and the second makes events queue up until the page is back.
    impl.releasedURI = uri;
    impl.pageReady = false;
    webkit_web_view_terminate_web_process(impl.view);
}

void RestorePage(Shell::Impl& impl) {
    if (impl.view == nullptr || impl.releasedURI.empty()) return;
    // The route is in the fragment; "resumed" tells the page that this is no new start (no splash).
    const size_t hash = impl.releasedURI.find('#');
    // Only the fragment is kept. A released address ending in "?resumed#/jobs" yields "#/jobs", so
    // the query is added once however often the page is released.
    const std::string route = hash == std::string::npos ? std::string() : impl.releasedURI.substr(hash);
    // Clearing it allows the next ReleasePage; the resuming flag then tells onLoadChanged to skip
    // the page-ready hook.
    impl.releasedURI.clear();
    impl.resuming = true;
    webkit_web_view_load_uri(impl.view, (std::string(kStartURL) + "?resumed" + route).c_str());
}

bool IsAppURI(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view text(uri);
    const std::string_view origin(kAppOrigin);
    return text.starts_with(origin) && text.size() > origin.size() && text[origin.size()] == '/';
}

WebKitWebView* CreateWebView(Shell& shell, const WindowOptions& options, std::function<void()> onPageLoaded) {
    // One context for the life of the program: it is never released.
    WebKitWebContext* context = createContext(shell, options);
    GPtr<WebKitUserContentManager> manager(createContentManager(shell));
    GPtr<WebKitSettings> settings(createSettings(options));
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager.get(),
                     "settings", settings.get(), "is-controlled-by-automation", options.automation, nullptr));

    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onButtonPress), &shell);
    g_signal_connect(view, "button-release-event", G_CALLBACK(onButtonRelease), &shell);
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(onLoadChanged), new PageLoaded{&shell, std::move(onPageLoaded)},
        +[](gpointer data, GClosure*) { delete static_cast<PageLoaded*>(data); },
        static_cast<GConnectFlags>(0));

    auto* drop = new DropState;
    drop->shell = &shell;
    g_signal_connect(view, "drag-motion", G_CALLBACK(onDragMotion), drop);
    g_signal_connect(view, "drag-drop", G_CALLBACK(onDragDrop), drop);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(onDragDataReceived), drop);
    g_object_set_data_full(
        G_OBJECT(view), "korvex-drop", drop, +[](gpointer data) { delete static_cast<DropState*>(data); });

    webkit_web_view_load_uri(view, kStartURL);
    return view;
}

}  // namespace platform::gtk
