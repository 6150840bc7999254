// korvex-test-shortcuts-backend [--decline | --never] [--trigger TEXT]: the desktop's part of global
// shortcuts (org.freedesktop.impl.portal.GlobalShortcuts) for the tests, behind the real
// xdg-desktop-portal. A desktop would ask the user and grab the key; this one answers at once: it binds
// every shortcut asked for with TEXT as its trigger ("Ctrl+Shift+Q" unless given), or declines as a
// user would (response 1), or never answers, as a dialog the user leaves open.
//
// Standard output, one line each: "ready" once it owns its name, "bind ID PREFERRED_TRIGGER" for every
// shortcut bound, "asked" for a binding left unanswered, "closed" when a session is closed. Standard input,
// one command a line: "activate" presses every bound shortcut once, "change TEXT" gives them another trigger.

#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kName = "org.freedesktop.impl.portal.desktop.korvextest";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.impl.portal.GlobalShortcuts";

constexpr const char* kShortcutsXML =
    R"xml(<node><interface name="org.freedesktop.impl.portal.GlobalShortcuts">
  <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/>
    <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/>
    <arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
    <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/>
    <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
  <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
  <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";

constexpr const char* kSessionXML = R"xml(<node><interface name="org.freedesktop.impl.portal.Session">
  <method name="Close"/>
  <signal name="Closed"/>
  <property name="version" type="u" access="read"/>
</interface></node>)xml";

struct Backend {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* shortcutsInfo = nullptr;
    GDBusNodeInfo* sessionInfo = nullptr;
    bool decline = false;
    bool never = false;
    std::vector<GDBusMethodInvocation*> unanswered;
    std::string trigger = "Ctrl+Shift+Q";
    // The bound shortcut ids of each open session, and the registration of its object.
    std::map<std::string, std::vector<std::string>> sessions;
    std::map<std::string, guint> sessionObjects;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

GVariant* shortcutList(const Backend& b, const std::vector<std::string>& ids) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const std::string& id : ids) {
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&properties, "{sv}", "description",
                              g_variant_new_string("bound by the test desktop"));
        g_variant_builder_add(&properties, "{sv}", "trigger_description",
                              g_variant_new_string(b.trigger.c_str()));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
}

GVariant* answer(guint32 response, GVariant* results) {
    if (results == nullptr) {
        GVariantBuilder empty;
        g_variant_builder_init(&empty, G_VARIANT_TYPE_VARDICT);
        results = g_variant_builder_end(&empty);
    }
    return g_variant_new("(u@a{sv})", response, results);
}

void onSessionCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto& b = *static_cast<Backend*>(data);
    b.sessions.erase(path);
    if (auto found = b.sessionObjects.find(path); found != b.sessionObjects.end()) {
        g_dbus_connection_unregister_object(b.bus, found->second);
        b.sessionObjects.erase(found);
    }
    say("closed");
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* onVersion(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                    gpointer) {
    return g_variant_new_uint32(1);
}

const GDBusInterfaceVTable kSessionVTable{onSessionCall, onVersion, nullptr, {}};

GVariant* createSession(Backend& b, GVariant* args) {
    const gchar* session = nullptr;
    g_variant_get_child(args, 1, "&o", &session);
    b.sessions[session];
    b.sessionObjects[session] = g_dbus_connection_register_object(
        b.bus, session, b.sessionInfo->interfaces[0], &kSessionVTable, &b, nullptr, nullptr);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session));
    return answer(0, g_variant_builder_end(&results));
}

GVariant* bindShortcuts(Backend& b, GVariant* args) {
    const gchar* session = nullptr;
    g_variant_get_child(args, 1, "&o", &session);
    if (b.decline) return answer(1, nullptr);
    GVariant* shortcuts = g_variant_get_child_value(args, 2);
    GVariantIter iter;
    g_variant_iter_init(&iter, shortcuts);
    const gchar* id = nullptr;
    GVariant* properties = nullptr;
    std::vector<std::string>& bound = b.sessions[session];
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
        const gchar* preferred = "";
        g_variant_lookup(properties, "preferred_trigger", "&s", &preferred);
        say(std::string("bind ") + id + " " + preferred);
        bound.emplace_back(id);
        g_variant_unref(properties);
    }
    g_variant_unref(shortcuts);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcutList(b, bound));
    return answer(0, g_variant_builder_end(&results));
}

void onShortcutsCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto& b = *static_cast<Backend*>(data);
    const std::string_view name = method;
    GVariant* reply = nullptr;
    if (name == "CreateSession") reply = createSession(b, args);
    if (name == "BindShortcuts" && b.never) {
        b.unanswered.push_back(invocation);
        say("asked");
        return;
    }
    if (name == "BindShortcuts") reply = bindShortcuts(b, args);
    if (name == "ListShortcuts") {
        const gchar* session = nullptr;
        g_variant_get_child(args, 1, "&o", &session);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcutList(b, b.sessions[session]));
        reply = answer(0, g_variant_builder_end(&results));
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

const GDBusInterfaceVTable kShortcutsVTable{onShortcutsCall, onVersion, nullptr, {}};

void emitAll(Backend& b, const std::string& command) {
    for (const auto& [session, ids] : b.sessions) {
        if (command == "activate") {
            for (const std::string& id : ids)
                g_dbus_connection_emit_signal(
                    b.bus, nullptr, kPath, kShortcutsInterface, "Activated",
                    g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(),
                                  static_cast<guint64>(g_get_monotonic_time() / 1000),
                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                    nullptr);
        } else {
            g_dbus_connection_emit_signal(
                b.bus, nullptr, kPath, kShortcutsInterface, "ShortcutsChanged",
                g_variant_new("(o@a(sa{sv}))", session.c_str(), shortcutList(b, ids)), nullptr);
        }
    }
    g_dbus_connection_flush_sync(b.bus, nullptr, nullptr);
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& b = *static_cast<Backend*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_free(line);
        std::exit(0);  // the test has gone
    }
    std::string command = g_strchomp(line);
    g_free(line);
    if (command.starts_with("change ")) {
        b.trigger = command.substr(7);
        emitAll(b, "change");
    } else if (command == "activate") {
        emitAll(b, command);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Backend b;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--decline") b.decline = true;
        if (arg == "--never") b.never = true;
        if (arg == "--trigger" && i + 1 < argc) b.trigger = argv[++i];
    }
    b.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (b.bus == nullptr) return 1;
    b.shortcutsInfo = g_dbus_node_info_new_for_xml(kShortcutsXML, nullptr);
    b.sessionInfo = g_dbus_node_info_new_for_xml(kSessionXML, nullptr);
    g_dbus_connection_register_object(b.bus, kPath, b.shortcutsInfo->interfaces[0], &kShortcutsVTable, &b,
                                      nullptr, nullptr);
    GVariant* owned =
        g_dbus_connection_call_sync(b.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4U),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned == nullptr) return 1;
    g_variant_unref(owned);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onInput, &b);
    say("ready");
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
