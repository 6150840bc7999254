#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/gtk/main_loop.h"

namespace platform {
namespace {

// The item's object path is derived from this id, which is why it holds no characters that D-Bus
// paths refuse.
constexpr const char* kIndicatorID = "korvex_desktop";
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/korvex_desktop";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kIconDescription = "Korvex Desktop";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A tray host answers at once; a stuck one must not freeze the window that asked.
constexpr int kWatcherCallLimitMs = 500;

}  // namespace

struct Tray::Impl {
    // Shared with the tasks queued on the main loop and with the D-Bus filter, which may outlive the
    // Tray object by a moment.
    struct State {
        std::mutex mu;
        std::condition_variable changed;
        bool quit = false;                             // guarded by mu
        bool built = false;                            // guarded by mu
        std::deque<std::function<void()>> handlers;    // guarded by mu; run by the thread in Run
        std::function<void()> onClick, onDoubleClick;  // guarded by mu

        // Touched on the main loop only.
        AppIndicator* indicator = nullptr;
        GtkWidget* menu = nullptr;
        GDBusConnection* bus = nullptr;
        guint filter = 0;

        void queue(std::function<void()> handler) {
            if (!handler) return;
            {
                std::lock_guard lock(mu);
                handlers.push_back(std::move(handler));
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

namespace {

using State = Tray::Impl::State;

// The item protocol has no click event of its own for an item with a menu: a host opens the menu on a
// primary click and sends SecondaryActivate (middle click), or Activate, to the item. The indicator
// library answers only through a menu entry, so the calls are watched for here instead.
GDBusMessage* watchActivation(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return message;
    const std::string_view path = g_dbus_message_get_path(message) ? g_dbus_message_get_path(message) : "";
    const std::string_view iface =
        g_dbus_message_get_interface(message) ? g_dbus_message_get_interface(message) : "";
    const std::string_view member =
        g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "";
    if (path != kItemPath || iface != kItemInterface) return message;
    if (member != "SecondaryActivate" && member != "XAyatanaSecondaryActivate" && member != "Activate")
        return message;
    if (std::shared_ptr<State> state = static_cast<std::weak_ptr<State>*>(data)->lock()) {
        std::function<void()> handler;
        {
            std::lock_guard lock(state->mu);
            handler = state->onClick ? state->onClick : state->onDoubleClick;
        }
        state->queue(std::move(handler));
    }
    return message;
}

void build(const std::shared_ptr<State>& state) {
    {
        std::lock_guard lock(state->mu);
        if (state->quit) return;
    }
    state->indicator = app_indicator_new(kIndicatorID, "application-x-executable",
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    state->menu = gtk_menu_new();
    app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
    app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
    state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (state->bus != nullptr) {
        state->filter =
            g_dbus_connection_add_filter(state->bus, watchActivation, new std::weak_ptr<State>(state),
                                         [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
    }
    {
        std::lock_guard lock(state->mu);
        state->built = true;
    }
    state->changed.notify_all();
}

void tearDown(const std::shared_ptr<State>& state) {
    if (state->bus != nullptr) {
        if (state->filter != 0) g_dbus_connection_remove_filter(state->bus, state->filter);
        g_object_unref(state->bus);
        state->bus = nullptr;
    }
    if (state->indicator != nullptr) g_object_unref(state->indicator);
    state->indicator = nullptr;
    state->menu = nullptr;
}

void appendToMenu(const std::shared_ptr<State>& state, GtkWidget* item) {
    if (state->menu == nullptr) {
        g_object_ref_sink(item);
        g_object_unref(item);
        return;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(state->menu), item);
    gtk_widget_show(item);
}

struct MenuHandler {
    std::weak_ptr<State> state;
    std::function<void()> onClick;
};

// Menu callbacks come on the main loop; the handlers run on the tray's own thread, so a handler that
// waits for the window cannot block the loop that the window needs.
void menuActivated(GtkMenuItem*, gpointer data) {
    const auto* handler = static_cast<MenuHandler*>(data);
    if (std::shared_ptr<State> state = handler->state.lock()) state->queue(handler->onClick);
}

uint32_t readLE(std::string_view bytes, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// The largest image of an ICO file as PNG bytes: a PNG entry as stored, another entry decoded and
// encoded again.
std::optional<std::string> iconPNG(std::string_view ico) {
    constexpr size_t kHeader = 6, kEntry = 16;
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    if (ico.size() < kHeader || readLE(ico, 0, 2) != 0 || readLE(ico, 2, 2) != 1) return std::nullopt;
    const size_t count = readLE(ico, 4, 2);
    if (ico.size() < kHeader + count * kEntry) return std::nullopt;
    std::optional<std::string_view> best;
    uint32_t bestWidth = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = kHeader + i * kEntry;
        const uint32_t width = ico[entry] == 0 ? 256 : static_cast<unsigned char>(ico[entry]);
        const uint32_t size = readLE(ico, entry + 8, 4), offset = readLE(ico, entry + 12, 4);
        if (offset > ico.size() || size > ico.size() - offset || width <= bestWidth) continue;
        best = ico.substr(offset, size);
        bestWidth = width;
    }
    if (best && best->starts_with(kSignature)) return std::string(*best);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("ico", nullptr);
    if (loader == nullptr) return std::nullopt;
    std::optional<std::string> png;
    const bool loaded =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(ico.data()), ico.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    gchar* buffer = nullptr;
    gsize length = 0;
    if (pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr))
        png = std::string(buffer, length);
    g_free(buffer);
    if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return png;
}

// A directory of this user's cache that no one else can read or replace files in.
std::optional<std::string> privateIconDir() {
    gchar* path = g_build_filename(g_get_user_cache_dir(), "korvex-desktop", "tray", nullptr);
    std::string dir = path;
    g_free(path);
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return std::nullopt;
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return std::nullopt;
    if ((info.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

// Writes the icon under a name taken from its content, so that a changed icon gets a new name and
// hosts that cache icons by name show the new one.
std::optional<std::string> writeIcon(const std::string& dir, const std::string& png) {
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                                reinterpret_cast<const guchar*>(png.data()), png.size());
    const std::string name = "korvex-tray-" + std::string(digest, 16);
    g_free(digest);
    gchar* file = g_build_filename(dir.c_str(), (name + ".png").c_str(), nullptr);
    const bool written = g_file_set_contents(file, png.data(), static_cast<gssize>(png.size()), nullptr);
    g_free(file);
    if (!written) return std::nullopt;
    return name;
}

}  // namespace

Tray::Tray() : impl_(std::make_unique<Impl>()) {}
Tray::~Tray() = default;

void Tray::Run(std::function<void()> onReady, std::function<void()> onExit) {
    std::shared_ptr<State> state = impl_->state;
    gtk::PostToMain([state] { build(state); });
    std::unique_lock lock(state->mu);
    state->changed.wait(lock, [&] { return state->built || state->quit; });
    if (state->built && !state->quit && onReady) {
        lock.unlock();
        onReady();
        lock.lock();
    }
    while (true) {
        state->changed.wait(lock, [&] { return state->quit || !state->handlers.empty(); });
        if (state->quit) break;
        std::function<void()> handler = std::move(state->handlers.front());
        state->handlers.pop_front();
        lock.unlock();
        handler();
        lock.lock();
    }
    lock.unlock();
    gtk::PostToMain([state] { tearDown(state); });
    if (onExit) onExit();
}

void Tray::Quit() {
    std::shared_ptr<State> state = impl_->state;
    {
        std::lock_guard lock(state->mu);
        state->quit = true;
    }
    state->changed.notify_all();
}

void Tray::SetIcon(std::string_view icoBytes) {
    const std::optional<std::string> png = iconPNG(icoBytes);
    if (!png) return;
    const std::optional<std::string> dir = privateIconDir();
    if (!dir) return;
    const std::optional<std::string> name = writeIcon(*dir, *png);
    if (!name) return;
    gtk::PostToMain([state = impl_->state, dir = *dir, name = *name] {
        if (state->indicator == nullptr) return;
        app_indicator_set_icon_theme_path(state->indicator, dir.c_str());
        app_indicator_set_icon_full(state->indicator, name.c_str(), kIconDescription);
    });
}

void Tray::SetTooltip(const std::string& text) {
    gtk::PostToMain([state = impl_->state, text] {
        if (state->indicator != nullptr) app_indicator_set_title(state->indicator, text.c_str());
    });
}

void Tray::OnClick(std::function<void()> handler) {
    std::lock_guard lock(impl_->state->mu);
    impl_->state->onClick = std::move(handler);
}

// The item protocol has no double click; a host's activation request runs this handler only when no
// click handler is set.
void Tray::OnDoubleClick(std::function<void()> handler) {
    std::lock_guard lock(impl_->state->mu);
    impl_->state->onDoubleClick = std::move(handler);
}

void Tray::AddMenuItem(const std::string& title, const std::string& tooltip, std::function<void()> onClick) {
    gtk::PostToMain([state = impl_->state, title, tooltip, onClick = std::move(onClick)] {
        GtkWidget* item = gtk_menu_item_new_with_label(title.c_str());
        gtk_widget_set_tooltip_text(item, tooltip.c_str());
        g_signal_connect_data(
            item, "activate", G_CALLBACK(menuActivated), new MenuHandler{state, onClick},
            [](gpointer p, GClosure*) { delete static_cast<MenuHandler*>(p); }, GConnectFlags{});
        appendToMenu(state, item);
    });
}

void Tray::AddSeparator() {
    gtk::PostToMain([state = impl_->state] { appendToMenu(state, gtk_separator_menu_item_new()); });
}

bool Tray::HostAvailable() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherCallLimitMs, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool registered =
        g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return registered;
}

}  // namespace platform
