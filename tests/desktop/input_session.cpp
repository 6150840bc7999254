/*
 * Runs a GTK main loop on its own thread for the whole test program and builds fake D-Bus services
 * on top of it. The test environment starts the loop before the first test and stops it after the
 * last; OnLoop hands work to it and waits. BusService opens a private bus connection, registers
 * its object from the loop so that calls and property reads are answered there, and claims a name
 * in a separate step. CallBus is the blocking client side, used by tests and by BusService itself.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "platform/gtk/main_loop.h"
#include "tests/desktop/input_support.h"

namespace inputtest {
namespace {

class GtkLoop : public ::testing::Environment {
  public:
    void SetUp() override {
        std::promise<bool> running;
        std::future<bool> started = running.get_future();
        thread_ = std::thread([&running] {
            // Without a display the thread ends here and SetUp fails; TearDown then joins it
            // without posting a quit to a loop that never ran.
            if (!gtk_init_check(nullptr, nullptr)) return running.set_value(false);
            // Reported from inside the loop: until it runs, nothing may be handed to it.
            g_idle_add_once([](gpointer p) { static_cast<std::promise<bool>*>(p)->set_value(true); },
                            &running);
            gtk_main();
        });
        running_ = started.get();
        ASSERT_TRUE(running_) << "no X display: run under tests/desktop/with-display";
    }

    void TearDown() override {
        // gtk_main_quit acts on the loop of the calling thread's GTK context, so it is posted to
        // the loop instead of being called from the test thread.
        if (running_) platform::gtk::PostToMain([] { gtk_main_quit(); });
        thread_.join();
    }

  private:
    std::thread thread_;
    bool running_ = false;
};

// Registered during static initialization, so that it is in place before the tests run. GoogleTest
// takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const loop = ::testing::AddGlobalTestEnvironment(new GtkLoop);

}  // namespace

void OnLoop(const std::function<void()>& fn) {
    platform::gtk::RunOnMain(fn);
}

BusService::BusService(const char* introspectionXML, const char* path, Method method, Property property)
    : method_(std::move(method)), property_(std::move(property)) {
    // A new connection is opened to the bus address rather than taking GLib's shared one, so each
    // service has a unique name of its own and looks like a separate program to the code under
    // test.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (connection_ == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspectionXML, nullptr);
    // Each early return leaves connection_ null or registration_ at 0, which Own() later reports
    // as false; the constructor itself signals nothing.
    if (node == nullptr) return;
    static const GDBusInterfaceVTable vtable = {onCall, onGet, nullptr, {}};
    // Registered from the main loop so that the calls are answered there.
    OnLoop([&] {
        registration_ = g_dbus_connection_register_object(connection_, path, node->interfaces[0], &vtable,
                                                          this, nullptr, nullptr);
    });
    // The registration holds its own reference to the interface description, so the parsed node
    // can be released here.
    g_dbus_node_info_unref(node);
}

BusService::~BusService() {
    if (connection_ == nullptr) return;
    // Handlers run on the loop thread, so unregistering there cannot overlap with one that is
    // still using this object.
    OnLoop([this] {
        if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    });
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

bool BusService::Own(const char* name) {
    // With the do-not-queue flag a taken name is refused at once instead of placing this
    // connection in a waiting line; a reply of 1 means the name is now owned.
    constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1;
    if (connection_ == nullptr || registration_ == 0) return false;
    GVariant* reply =
        CallBus(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", name, kDoNotQueue));
    if (reply == nullptr) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == kPrimaryOwner;
}

void BusService::onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* args, GDBusMethodInvocation* invocation,
                        gpointer self) {
    GVariant* reply = static_cast<BusService*>(self)->method_(method, args, sender != nullptr ? sender : "");
    // A null reply from the handler becomes a D-Bus error, so the caller still gets an answer and
    // does not wait for its timeout.
    if (reply == nullptr) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "refused");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* BusService::onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                            GError** error, gpointer self) {
    GVariant* value = static_cast<BusService*>(self)->property_(name);
    // GDBus expects the error to be set whenever a getter returns null.
    if (value == nullptr)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// Blocks the calling thread for up to 5000 ms. Called on the loop thread for a service that
// answers there, it would wait for a reply that cannot be produced. A floating args value is
// consumed, and the caller releases the reply. Without auto-start, a name that nobody owns fails
// instead of launching a program.
GVariant* CallBus(GDBusConnection* connection, const std::string& destination, const std::string& path,
                  const char* interface, const char* method, GVariant* args, std::string* error) {
    GError* failure = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(connection, destination.c_str(), path.c_str(), interface, method, args,
                                    nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &failure);
    if (failure != nullptr) {
        if (error != nullptr) *error = failure->message;
        g_error_free(failure);
    }
    return reply;
}

}  // namespace inputtest
