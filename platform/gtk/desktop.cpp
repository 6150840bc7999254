// The desktop shell's life: the window, the hook thread, the main loop and the orderly close.

#include <glib-unix.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/utils/files/dirs.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/shell_impl.h"

namespace platform::gtk {
namespace {

// Without a GPU render node WebKit's DMA-BUF renderer falls back slowly and costs memory; the
// shared-memory path is the right one there. A value the user set is kept.
void chooseRenderer() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER") != nullptr) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().starts_with("renderD")) return;
    }
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// The page's scripts run in the interpreter and the baseline JIT only: the optimising tier costs the
// web process about 12 MiB for a page that is mostly idle, and the baseline tier keeps a busy upload
// list cheap (turning every JIT off saves 12 MiB more but costs a third more CPU there). Read by the
// web process, which inherits the environment; a value the user set is kept.
void chooseScriptTiers() {
    setenv("JSC_useDFGJIT", "0", 0);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    RequestClose(*static_cast<Shell::Impl*>(data));
    // The window is destroyed by Run once the shutdown hook has run.
    return TRUE;
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto& impl = *static_cast<Shell::Impl*>(data);
    std::lock_guard lock(impl.sizeMu);
    impl.reportedW = event->width;
    impl.reportedH = event->height;
    if (impl.requestPending && ((event->width == impl.requestedW && event->height == impl.requestedH) ||
                                event->width != impl.staleW || event->height != impl.staleH))
        impl.requestPending = false;
    return FALSE;
}

GtkWindow* createWindow(Shell::Impl& impl, const WindowOptions& options) {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_decorated(window, !options.frameless);
    gtk_window_set_default_size(window, options.width, options.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    {
        std::lock_guard lock(impl.sizeMu);
        impl.reportedW = options.width;
        impl.reportedH = options.height;
    }
    impl.css = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                   GTK_STYLE_PROVIDER(impl.css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), &impl);
    g_signal_connect(window, "configure-event", G_CALLBACK(onConfigure), &impl);
    return window;
}

// The page's process ends once the window has stayed hidden for the release delay, and the page comes
// back when the window is shown.
struct Release {
    Shell::Impl* impl;
    std::chrono::milliseconds after;
};

gboolean onReleaseDue(gpointer data) {
    Shell::Impl& impl = *static_cast<Release*>(data)->impl;
    impl.releaseTimer = 0;
    if (impl.window != nullptr && !gtk_widget_get_visible(GTK_WIDGET(impl.window))) ReleasePage(impl);
    return G_SOURCE_REMOVE;
}

void onWindowHidden(GtkWidget*, gpointer data) {
    auto& release = *static_cast<Release*>(data);
    if (release.after.count() <= 0 || release.impl->releaseTimer != 0) return;
    release.impl->releaseTimer =
        g_timeout_add(static_cast<guint>(release.after.count()), onReleaseDue, &release);
}

void onWindowShown(GtkWidget*, gpointer data) {
    Shell::Impl& impl = *static_cast<Release*>(data)->impl;
    if (impl.releaseTimer != 0) g_source_remove(std::exchange(impl.releaseTimer, 0));
    RestorePage(impl);
}

void applyLimits(Shell& shell, const WindowOptions& options) {
    shell.WindowSetMinSize(options.minWidth, options.minHeight);
    shell.WindowSetMaxSize(options.maxWidth, options.maxHeight);
}

struct SignalQuit {
    Shell::Impl* impl;
    HookThread* hooks;
};

gboolean onTerminate(gpointer data) {
    auto* q = static_cast<SignalQuit*>(data);
    if (q->impl->hooks.onTerminate)
        q->hooks->Post(q->impl->hooks.onTerminate);
    else if (q->impl->quit)
        q->impl->quit();
    return G_SOURCE_CONTINUE;
}

// Keeps the GTK thread serving the other threads' window calls until fn has run on the hook thread.
void runWhilePumping(HookThread& hooks, const std::function<void()>& fn) {
    std::atomic<bool> done{false};
    hooks.Post([&] {
        fn();
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!done.load())
        g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

}  // namespace platform::gtk

namespace platform::desktop {

WebViewStorage DefaultWebViewStorage() {
    return {utils::PathIn(utils::DataDir(), "webview"), utils::PathIn(utils::CacheDir(), "webview")};
}

std::expected<void, std::string> Run(Shell& shell, int& argc, char**& argv, const WindowOptions& options,
                                     Hooks hooks) {
    using namespace gtk;
    if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open the display");
    chooseRenderer();
    chooseScriptTiers();
    Shell::Impl& impl = shell.impl();
    impl.hooks = std::move(hooks);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    impl.quit = [loop] { g_main_loop_quit(loop); };

    HookThread hookThread;
    impl.window = createWindow(impl, options);
    applyLimits(shell, options);
    impl.view = CreateWebView(shell, options, [&impl, &hookThread] {
        if (impl.hooks.onDomReady && impl.acceptingMessages.load()) hookThread.Post(impl.hooks.onDomReady);
    });
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    Release release{&impl, options.releaseHiddenAfter};
    g_signal_connect(impl.window, "hide", G_CALLBACK(onWindowHidden), &release);
    g_signal_connect(impl.window, "show", G_CALLBACK(onWindowShown), &release);
    shell.WindowSetBackgroundColour(options.r, options.g, options.b, options.a);
    gtk_widget_show_all(GTK_WIDGET(impl.window));
    // Queued ahead of the first page-ready hook, which therefore always runs after it.
    if (impl.hooks.onStartup) hookThread.Post([&] { impl.hooks.onStartup(shell); });

    SignalQuit signalQuit{&impl, &hookThread};
    const guint term = g_unix_signal_add(SIGTERM, onTerminate, &signalQuit);
    const guint intr = g_unix_signal_add(SIGINT, onTerminate, &signalQuit);
    g_main_loop_run(loop);

    // Closing: the page gets no more answers, the window goes away at once, then the shutdown hook
    // runs while the window calls it makes are still served.
    impl.acceptingMessages.store(false);
    g_signal_handlers_disconnect_by_data(impl.window, &release);
    if (impl.releaseTimer != 0) g_source_remove(std::exchange(impl.releaseTimer, 0));
    gtk_widget_hide(GTK_WIDGET(impl.window));
    CancelOpenDialogs(impl);
    if (impl.hooks.onShutdown) runWhilePumping(hookThread, impl.hooks.onShutdown);
    g_source_remove(term);
    g_source_remove(intr);
    // From now on window calls do nothing; the ones under way are let finish first.
    impl.calls.Close([] { g_main_context_iteration(nullptr, TRUE); });
    gtk_widget_destroy(GTK_WIDGET(impl.window));
    impl.window = nullptr;
    impl.view = nullptr;
    g_clear_object(&impl.css);
    impl.quit = nullptr;
    g_main_loop_unref(loop);
    // Let the web view's teardown reach its processes.
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    return {};
}

}  // namespace platform::desktop
