// platform::Shell on GTK: every method may be called from any thread and is carried out on the GTK
// thread.

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "platform/dialog_answer.h"
#include "platform/gtk/main_loop.h"
#include "platform/gtk/shell_impl.h"

namespace platform {

bool Shell::Impl::run(const std::function<void()>& fn) {
    if (!calls.Enter()) return false;
    gtk::RunOnMain(fn);
    calls.Leave();
    // The GTK thread may be waiting for the last call to finish before it closes the shell.
    g_main_context_wakeup(nullptr);
    return true;
}

void Shell::Impl::post(std::function<void()> fn) {
    if (calls.Closed()) return;
    gtk::PostToMain(std::move(fn));
}

namespace {

// The monitor holding the window; the primary (or first) one before the window is on screen.
GdkMonitor* windowMonitor(GtkWindow* window) {
    // A window without a GdkWindow is not realised yet, so there is no place to look up. The
    // primary monitor can also be missing, as it is on Wayland, which is why monitor 0 comes last.
    // The result is null when the display has no monitor, and callers must check for that.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window)))
        if (GdkMonitor* m = gdk_display_get_monitor_at_window(display, w)) return m;
    if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
    return gdk_display_get_monitor(display, 0);
}

// The full monitor area, panels included, in the coordinates of the whole desktop. Without a
// monitor it stays all zero, so offsets taken from it change nothing.
GdkRectangle monitorGeometry(GtkWindow* window) {
    GdkRectangle area{0, 0, 0, 0};
    if (GdkMonitor* m = windowMonitor(window)) gdk_monitor_get_geometry(m, &area);
    return area;
}

// Rebuilds both limits from the stored fields each time, since GTK replaces the earlier hints as a
// whole: setting only the minimum here would drop the maximum. With no limit set, flags is 0 and
// the former limits are lifted.
void applySizeHints(Shell::Impl& impl) {
    GdkGeometry hints{};
    int flags = 0;
    if (impl.minW > 0 || impl.minH > 0) {
        hints.min_width = impl.minW;
        hints.min_height = impl.minH;
        flags |= GDK_HINT_MIN_SIZE;
    }
    if (impl.maxW > 0 || impl.maxH > 0) {
        hints.max_width = impl.maxW > 0 ? impl.maxW : G_MAXINT16;
        hints.max_height = impl.maxH > 0 ? impl.maxH : G_MAXINT16;
        flags |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(impl.window, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

using Paths = std::vector<std::string>;

// Shows a native chooser and answers with the chosen paths (none when cancelled).
std::expected<Paths, std::string> chooseFiles(Shell::Impl& impl, const std::string& title,
                                              GtkFileChooserAction action, bool multiple) {
    if (std::optional<Paths> scripted = impl.scripted.Take(action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER))
        return std::move(*scripted);
    // Answered once: by the response, or by CancelOpenDialogs, which takes the dialog out of the map
    // that the response looks in first (both run on the GTK thread).
    auto answer = std::make_shared<std::promise<Paths>>();
    std::future<Paths> chosen = answer->get_future();
    const bool shown = impl.run([&] {
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), impl.window, action, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        const int id = impl.nextDialogId++;
        impl.dialogs[id] = {dialog, [answer] { answer->set_value({}); }};
        struct Pending {
            Shell::Impl& impl;
            std::shared_ptr<std::promise<Paths>> answer;
            int id;
        };
        auto* pending = new Pending{impl, answer, id};
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                // Already answered and released by CancelOpenDialogs.
                if (!p->impl.dialogs.contains(p->id)) return;
                Paths paths;
                if (response == GTK_RESPONSE_ACCEPT) {
                    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                    for (GSList* f = files; f != nullptr; f = f->next)
                        paths.emplace_back(static_cast<char*>(f->data));
                    g_slist_free_full(files, g_free);
                }
                p->answer->set_value(std::move(paths));
                p->impl.dialogs.erase(p->id);
                g_object_unref(d);
            }),
            pending, +[](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
            static_cast<GConnectFlags>(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    if (!shown) return std::unexpected("the window is closed");
    return chosen.get();
}

// Emits an event as a call of the page glue's receiver; ASCII-only JSON is valid script source.
std::string eventScript(const std::string& name, const nlohmann::json& data) {
    const auto dump = [](const nlohmann::json& v) {
        // Indent -1 keeps the output on one line, true escapes everything beyond ASCII, and
        // replace turns invalid UTF-8 into the replacement character where the default would
        // throw. The name goes through the same dump to get its quotes and escapes: name a with
        // data {"n":1} gives window.__korvexDeliver("a",{"n":1});
        return v.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    };
    return "window.__korvexDeliver(" + dump(name) + "," + dump(data) + ");";
}

}  // namespace

namespace gtk {

void RequestClose(Shell::Impl& impl) {
    // A hook that returns true has taken over the close, and the loop keeps running. Without a
    // hook, or when it returns false, quit runs if it has been set.
    if (impl.hooks.onBeforeClose && impl.hooks.onBeforeClose()) return;
    if (impl.quit) impl.quit();
}

// Written by hand rather than with printf: the locale may use a decimal comma.
std::string BackgroundCSS(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Alpha in thousandths, rounded to nearest by adding about half of 255. For 128 this is 128127
    // / 255 = 502, written 0.502; for 1 it is 4, padded with zeros to 0.004. Only 255 reaches
    // 1000, so the padding length below is never negative.
    const int milli = (a * 1000 + 127) / 255;
    const std::string alpha =
        milli >= 1000 ? "1"
                      : "0." + std::string(3 - std::to_string(milli).size(), '0') + std::to_string(milli);
    return "window { background-color: rgba(" + std::to_string(r) + "," + std::to_string(g) + "," +
           std::to_string(b) + "," + alpha + "); }";
}

void CancelOpenDialogs(Shell::Impl& impl) {
    // The map is emptied before any dialog is touched, so a response arriving during the destroy
    // finds no entry and returns early; otherwise it would set the same promise twice, which
    // throws.
    for (auto& [id, open] : std::exchange(impl.dialogs, {})) {
        open.cancel();
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open.dialog));
        g_object_unref(open.dialog);
    }
}

}  // namespace gtk

namespace desktop {

std::unique_ptr<Shell> NewShell() {
    return std::make_unique<Shell>(std::make_unique<Shell::Impl>());
}

std::expected<void, std::string> ScriptDialogAnswer(Shell& shell, const std::string& kind,
                                                    const nlohmann::json& value) {
    return shell.impl().scripted.Script(kind, value);
}

}  // namespace desktop

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Shell::~Shell() = default;

void Shell::EventsEmit(const std::string& name, const nlohmann::json& data) {
    Impl& impl = *impl_;
    // The script is built on the calling thread, so the queued task holds its own text and does
    // not refer to name or data. It does refer to impl, which must still exist when the loop
    // reaches the task.
    impl.post([&impl, script = eventScript(name, data)] { gtk::EvaluateEvent(impl, script); });
}

void Shell::WindowShow() {
    impl_->run([this] {
        gtk_widget_show(GTK_WIDGET(impl_->window));
        gtk_window_present(impl_->window);
    });
}

void Shell::WindowHide() {
    impl_->run([this] { gtk_widget_hide(GTK_WIDGET(impl_->window)); });
}

void Shell::WindowUnminimise() {
    impl_->run([this] { gtk_window_deiconify(impl_->window); });
}

void Shell::WindowMinimise() {
    impl_->run([this] { gtk_window_iconify(impl_->window); });
}

void Shell::WindowToggleMaximise() {
    // The state is read and changed in one task on the GTK thread, so no other call can slip in
    // between.
    impl_->run([this] {
        if (gtk_window_is_maximized(impl_->window))
            gtk_window_unmaximize(impl_->window);
        else
            gtk_window_maximize(impl_->window);
    });
}

bool Shell::WindowIsMaximised() {
    // This value is also the answer once the shell has closed, when run does not execute the task.
    bool maximised = false;
    impl_->run([&] { maximised = gtk_window_is_maximized(impl_->window); });
    return maximised;
}

void Shell::WindowUnfullscreen() {
    impl_->run([this] { gtk_window_unfullscreen(impl_->window); });
}

// A Wayland compositor places windows itself and ignores a client's wishes; asking is left out.
bool Shell::WindowCanBePlaced() {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display);
}

void Shell::WindowCenter() {
    if (!WindowCanBePlaced()) return;
    const auto [w, h] = WindowGetSize();
    impl_->run([&, w, h] {
        GdkRectangle area{0, 0, 0, 0};
        if (GdkMonitor* m = windowMonitor(impl_->window)) gdk_monitor_get_workarea(m, &area);
        gtk_window_move(impl_->window, area.x + std::max(0, (area.width - w) / 2),
                        area.y + std::max(0, (area.height - h) / 2));
    });
}

std::pair<int, int> Shell::WindowGetSize() {
    std::lock_guard lock(impl_->sizeMu);
    if (impl_->requestPending) return {impl_->requestedW, impl_->requestedH};
    return {impl_->reportedW, impl_->reportedH};
}

void Shell::WindowSetSize(int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    {
        std::lock_guard lock(impl_->sizeMu);
        impl_->requestedW = width;
        impl_->requestedH = height;
        impl_->staleW = impl_->reportedW;
        impl_->staleH = impl_->reportedH;
        // Asking for the size the window already has brings no change that could end the wait, so
        // such a request is not marked as pending.
        impl_->requestPending = width != impl_->reportedW || height != impl_->reportedH;
    }
    // Runs after sizeMu is released: waiting for the GTK thread with it held would deadlock with
    // any code there that takes it.
    impl_->run([&] { gtk_window_resize(impl_->window, width, height); });
}

// The position is relative to the monitor holding the window: desktop x 2020 on a monitor starting
// at 1920 gives 100. WindowSetPosition adds the same origin back, so the two must keep using the
// same area.
std::pair<int, int> Shell::WindowGetPosition() {
    std::pair<int, int> pos{0, 0};
    impl_->run([&] {
        const GdkRectangle area = monitorGeometry(impl_->window);
        gtk_window_get_position(impl_->window, &pos.first, &pos.second);
        pos.first -= area.x;
        pos.second -= area.y;
    });
    return pos;
}

void Shell::WindowSetPosition(int x, int y) {
    if (!WindowCanBePlaced()) return;
    impl_->run([&] {
        const GdkRectangle area = monitorGeometry(impl_->window);
        gtk_window_move(impl_->window, area.x + x, area.y + y);
    });
}

void Shell::WindowSetMinSize(int width, int height) {
    impl_->run([&] {
        // Negative values become 0, which stands for no limit.
        impl_->minW = std::max(0, width);
        impl_->minH = std::max(0, height);
        applySizeHints(*impl_);
    });
}

void Shell::WindowSetMaxSize(int width, int height) {
    impl_->run([&] {
        impl_->maxW = std::max(0, width);
        impl_->maxH = std::max(0, height);
        applySizeHints(*impl_);
    });
}

void Shell::WindowSetAlwaysOnTop(bool on) {
    impl_->run([&] { gtk_window_set_keep_above(impl_->window, on); });
}

void Shell::WindowSetTitle(const std::string& title) {
    impl_->run([&] { gtk_window_set_title(impl_->window, title.c_str()); });
}

void Shell::WindowSetBackgroundColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    impl_->run([&] {
        const std::string css = gtk::BackgroundCSS(r, g, b, a);
        gtk_css_provider_load_from_data(impl_->css, css.c_str(), -1, nullptr);
        // The CSS colours the window and this call colours the web view drawn over it, so both are
        // needed. GdkRGBA takes channels from 0 to 1, and the view may not have been created yet.
        const GdkRGBA colour{r / 255.0, g / 255.0, b / 255.0, a / 255.0};
        if (impl_->view != nullptr) webkit_web_view_set_background_color(impl_->view, &colour);
    });
}

void Shell::WindowSetDarkTheme() {
    // The setting belongs to the default GtkSettings object, so it reaches every window of the
    // process on that screen.
    impl_->run(
        [] { g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr); });
}

void Shell::WindowSetLightTheme() {
    impl_->run([] {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    });
}

std::vector<Screen> Shell::ScreenGetAll() {
    std::vector<Screen> screens;
    impl_->run([&] {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(impl_->window));
        // GDK keeps one object per monitor, so comparing pointers below is enough to find the
        // current one.
        GdkMonitor* current = windowMonitor(impl_->window);
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(m, &area);
            screens.push_back({.width = area.width,
                               .height = area.height,
                               .current = m == current,
                               .primary = gdk_monitor_is_primary(m) != FALSE});
        }
    });
    return screens;
}

std::expected<std::vector<std::string>, std::string> Shell::OpenMultipleFilesDialog(
    const std::string& title) {
    return chooseFiles(*impl_, title, GTK_FILE_CHOOSER_ACTION_OPEN, true);
}

std::expected<std::string, std::string> Shell::OpenDirectoryDialog(const std::string& title) {
    auto chosen = chooseFiles(*impl_, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false);
    if (!chosen) return std::unexpected(chosen.error());
    // An empty string tells the caller that the user cancelled; a closed window is reported as an
    // error above.
    return chosen->empty() ? std::string() : chosen->front();
}

std::expected<void, std::string> Shell::ClipboardSetText(const std::string& text) {
    const bool done = impl_->run([&] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // GTK copies the text, so the caller's string need not outlive this call.
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        // A clipboard manager may keep the text once this program has quit.
        gtk_clipboard_set_can_store(clipboard, nullptr, 0);
    });
    if (!done) return std::unexpected("the window is closed");
    return {};
}

void Shell::Quit() {
    Impl& impl = *impl_;
    // Queued rather than run, so the caller does not wait for the before-close hook. That hook may
    // keep the program running, which makes this a request to quit.
    impl.post([&impl] { gtk::RequestClose(impl); });
}

}  // namespace platform
