#include "platform/gtk/portal_shortcut.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <string_view>

#include "platform/glib_ptr.h"

namespace platform::gtk {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr const char* kShortcutID = "upload-clipboard";
constexpr const char* kDescription = "Upload the clipboard image";
// Plain calls answer at once; a portal started on demand by the bus may take a few seconds.
constexpr int kCallTimeoutMs = 10'000;
// The desktop may show the user a dialog before it answers a request; how often the caller is asked
// meanwhile whether it still wants the answer.
constexpr std::chrono::seconds kAnswerLimit{60};
constexpr std::chrono::milliseconds kAbandonCheck{200};
// The portal's answers to a request.
constexpr guint32 kResponseOK = 0, kResponseCancelled = 1;

using glib::ErrorPtr;
using glib::VariantPtr;

struct Answer {
    guint32 response = 0;
    VariantPtr results;  // a{sv}
};

// The description of our shortcut in a list of a(sa{sv}); nullopt when the list does not hold it.
std::optional<std::string> triggerIn(GVariant* shortcuts) {
    if (shortcuts == nullptr || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})")))
        return std::nullopt;
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    std::optional<std::string> found;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const VariantPtr owned(properties);
        if (found || std::string_view(id) != kShortcutID) continue;
        const gchar* trigger = nullptr;
        found = g_variant_lookup(properties, "trigger_description", "&s", &trigger) ? trigger : "";
    }
    return found;
}

// A token no other request of this process uses.
std::string newToken() {
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    return "korvex_" + std::to_string(salt) + "_" + std::to_string(counter.fetch_add(1));
}

}  // namespace

struct PortalShortcut::Impl {
    GMainContext* context = g_main_context_new();
    GDBusConnection* bus = nullptr;
    std::string session;  // the session's object path; empty until it exists
    guint activatedID = 0, changedID = 0;
    int activations =
        0;  // not yet reported; touched on the owning thread only (signals come through context)
    std::string trigger;          // owning thread only
    bool triggerChanged = false;  // owning thread; a ShortcutsChanged came, newer than any answer
    std::function<bool()> abandoned;
    std::atomic<bool> interrupted{false};

    ~Impl();
    std::expected<void, HotkeyRefusal> createSession();
    std::expected<void, HotkeyRefusal> bind(const std::string& preferredTrigger);
    std::expected<Answer, HotkeyRefusal> request(const char* method, GVariant* args,
                                                 const std::string& token);
    std::string requestPath(const std::string& token) const;
    bool awaitAnswer(const std::optional<Answer>& answer, const std::string& path);
    void subscribe();
    // Runs the context until `done` or the deadline; false when the deadline came first.
    template <typename Done>
    bool iterateUntil(Done done, std::chrono::steady_clock::time_point deadline);
};

namespace {

void onActivated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 gpointer data) {
    auto& impl = *static_cast<PortalShortcut::Impl*>(data);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get_child(params, 0, "&o", &session);
    g_variant_get_child(params, 1, "&s", &id);
    if (impl.session == session && std::string_view(id) == kShortcutID) ++impl.activations;
}

void onShortcutsChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto& impl = *static_cast<PortalShortcut::Impl*>(data);
    const gchar* session = nullptr;
    g_variant_get_child(params, 0, "&o", &session);
    if (impl.session != session) return;
    const VariantPtr shortcuts(g_variant_get_child_value(params, 1));
    if (std::optional<std::string> trigger = triggerIn(shortcuts.get())) {
        impl.trigger = *trigger;
        impl.triggerChanged = true;
    }
}

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
    auto& answer = *static_cast<std::optional<Answer>*>(data);
    Answer a;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &a.response, &results);
    a.results.reset(results);
    answer = std::move(a);
}

// No portal at all, or one without GlobalShortcuts (older portals, desktops that lack the backend).
bool meansNoShortcuts(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS);
}

HotkeyRefusal noShortcuts() {
    return {HotkeyRefusal::Kind::NoGlobalHotkeys,
            "the desktop offers programs no global shortcuts (no GlobalShortcuts portal)"};
}

}  // namespace

PortalShortcut::Impl::~Impl() {
    if (activatedID != 0) g_dbus_connection_signal_unsubscribe(bus, activatedID);
    if (changedID != 0) g_dbus_connection_signal_unsubscribe(bus, changedID);
    if (!session.empty()) {
        GVariant* reply =
            g_dbus_connection_call_sync(bus, kPortal, session.c_str(), kSession, "Close", nullptr, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply != nullptr) g_variant_unref(reply);
    }
    // Signals already queued for the context hold no reference to us once it is drained.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_unref(context);
}

template <typename Done>
bool PortalShortcut::Impl::iterateUntil(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        GSource* wake = g_timeout_source_new(static_cast<guint>(left.count()));
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    return true;
}

// Waits for a request's answer until the limit or until the caller gives up; a request given up is
// closed, which takes the desktop's dialog away.
bool PortalShortcut::Impl::awaitAnswer(const std::optional<Answer>& answer, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!answer.has_value()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (abandoned && abandoned()) {
            GVariant* closed =
                g_dbus_connection_call_sync(bus, kPortal, path.c_str(), kRequest, "Close", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
            if (closed != nullptr) g_variant_unref(closed);
            return false;
        }
        const auto slice = std::chrono::steady_clock::now() + kAbandonCheck;
        iterateUntil([&] { return answer.has_value(); }, std::min(slice, deadline));
    }
    return true;
}

// Where the portal puts the Request object of a call made with `token`, known before the call so
// that its answer cannot come before we listen.
std::string PortalShortcut::Impl::requestPath(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    std::ranges::replace(sender, '.', '_');
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::expected<Answer, HotkeyRefusal> PortalShortcut::Impl::request(const char* method, GVariant* args,
                                                                   const std::string& token) {
    const std::string path = requestPath(token);
    std::optional<Answer> answer;
    g_main_context_push_thread_default(context);
    // The bus handles a connection's messages in order: the match rule is in place before the call.
    const guint responseID =
        g_dbus_connection_signal_subscribe(bus, kPortal, kRequest, "Response", path.c_str(), nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);
    g_main_context_pop_thread_default(context);
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kShortcuts, method, args,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  kCallTimeoutMs, nullptr, &raw);
    const ErrorPtr error(raw);
    if (reply != nullptr) g_variant_unref(reply);
    const bool answered = reply != nullptr && awaitAnswer(answer, path);
    g_dbus_connection_signal_unsubscribe(bus, responseID);
    // A Response already queued for the context would find `answer` gone.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (error && meansNoShortcuts(error.get())) return std::unexpected(noShortcuts());
    if (error) return std::unexpected(HotkeyRefusal(std::string("the desktop portal: ") + error->message));
    if (!answered && abandoned && abandoned())
        return std::unexpected(HotkeyRefusal("given up while the desktop was still asking"));
    if (!answered) return std::unexpected(HotkeyRefusal("the desktop portal did not answer"));
    return std::move(*answer);
}

std::expected<void, HotkeyRefusal> PortalShortcut::Impl::createSession() {
    const std::string token = newToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(newToken().c_str()));
    std::expected<Answer, HotkeyRefusal> answer =
        request("CreateSession", g_variant_new("(a{sv})", &options), token);
    if (!answer) return std::unexpected(answer.error());
    if (answer->response != kResponseOK)
        return std::unexpected(HotkeyRefusal("the desktop refused a shortcut session"));
    // The portal documents a string; some portals send an object path.
    GVariant* handle = g_variant_lookup_value(answer->results.get(), "session_handle", nullptr);
    const VariantPtr owned(handle);
    if (handle == nullptr || (!g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) &&
                              !g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH)))
        return std::unexpected(HotkeyRefusal("the desktop portal sent no shortcut session"));
    session = g_variant_get_string(handle, nullptr);
    return {};
}

void PortalShortcut::Impl::subscribe() {
    g_main_context_push_thread_default(context);
    // The session is the first argument, an object path, which a string match (arg0) never matches:
    // the handlers pick their session themselves.
    activatedID =
        g_dbus_connection_signal_subscribe(bus, kPortal, kShortcuts, "Activated", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onActivated, this, nullptr);
    changedID =
        g_dbus_connection_signal_subscribe(bus, kPortal, kShortcuts, "ShortcutsChanged", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, onShortcutsChanged, this, nullptr);
    g_main_context_pop_thread_default(context);
}

std::expected<void, HotkeyRefusal> PortalShortcut::Impl::bind(const std::string& preferredTrigger) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "description", g_variant_new_string(kDescription));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(preferredTrigger.c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutID, &properties);
    const std::string token = newToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    triggerChanged = false;
    std::expected<Answer, HotkeyRefusal> answer =
        request("BindShortcuts",
                g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &shortcuts, "", &options), token);
    if (!answer) return std::unexpected(answer.error());
    if (answer->response == kResponseCancelled)
        return std::unexpected(HotkeyRefusal(HotkeyRefusal::Kind::Declined,
                                             "the shortcut was declined in the desktop's dialog"));
    if (answer->response != kResponseOK)
        return std::unexpected(HotkeyRefusal("the desktop refused the shortcut"));
    const VariantPtr bound(
        g_variant_lookup_value(answer->results.get(), "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    std::optional<std::string> assigned = triggerIn(bound.get());
    if (!assigned)
        return std::unexpected(
            HotkeyRefusal(HotkeyRefusal::Kind::Declined, "the desktop bound no key to the shortcut"));
    // A change the user made in the desktop's settings meanwhile may overtake the answer.
    if (!triggerChanged) trigger = *assigned;
    return {};
}

std::expected<std::unique_ptr<PortalShortcut>, HotkeyRefusal> PortalShortcut::Bind(
    const std::string& preferredTrigger, const std::function<bool()>& abandoned) {
    auto impl = std::make_unique<Impl>();
    impl->abandoned = abandoned;
    GError* raw = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    const ErrorPtr error(raw);
    if (impl->bus == nullptr)
        return std::unexpected(
            HotkeyRefusal(HotkeyRefusal::Kind::NoGlobalHotkeys,
                          std::string("no session bus for the desktop portal: ") + error->message));
    if (std::expected<void, HotkeyRefusal> created = impl->createSession(); !created)
        return std::unexpected(created.error());
    impl->subscribe();
    if (std::expected<void, HotkeyRefusal> bound = impl->bind(preferredTrigger); !bound)
        return std::unexpected(bound.error());
    return std::make_unique<PortalShortcut>(std::move(impl));
}

PortalShortcut::PortalShortcut(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PortalShortcut::~PortalShortcut() = default;

bool PortalShortcut::WaitForActivation(std::chrono::milliseconds timeout) {
    impl_->iterateUntil([this] { return impl_->activations > 0 || impl_->interrupted; },
                        std::chrono::steady_clock::now() + timeout);
    if (impl_->activations == 0 || impl_->interrupted) return false;
    --impl_->activations;
    return true;
}

void PortalShortcut::Interrupt() {
    impl_->interrupted = true;
    g_main_context_wakeup(impl_->context);
}

std::string PortalShortcut::Trigger() const {
    return impl_->trigger;
}

}  // namespace platform::gtk
