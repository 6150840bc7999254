// A stand-in for a desktop panel's tray on the benchmark's private session bus: it owns the
// StatusNotifierWatcher name and says a tray host is there, so that the client hides its window to
// the tray instead of minimising it. Runs until killed.

#include <gio/gio.h>

#include <cstdio>

#include "tests/desktop/input_support.h"

namespace {

void onCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
}

GVariant* onGet(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
}

void onBus(GDBusConnection* bus, const char*, gpointer data) {
    static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
}

void onName(GDBusConnection*, const char*, gpointer) {
    std::printf("tray host ready\n");
    std::fflush(stdout);
}

}  // namespace

int main() {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(inputtest::kWatcherXML, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, onBus,
                   onName, nullptr, info, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
