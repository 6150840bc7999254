#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Helpers of the clipboard, hotkey, tray, notification and browser tests. Test programs that link
// input_session.cpp get a GTK main loop on a thread of their own for the whole run, as the desktop
// executable runs one on its main thread: the code under test hands its GTK calls to it.
namespace inputtest {

// Runs fn on the GTK main loop and waits for it (test programs that link input_session.cpp).
void OnLoop(const std::function<void()>& fn);

// Runs a program (no shell, found on PATH) to its end and returns its exit status; -1 when it could
// not be started. With `out`, its standard output is captured there; otherwise its output is
// discarded, so that a child it leaves behind (xclip keeps owning the selection) holds no pipe of ours.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// A count that other threads raise and a test waits on; false when `limit` passed first.
class Counter {
  public:
    void Raise() {
        {
            std::lock_guard lock(mu_);
            ++count_;
        }
        cv_.notify_all();
    }
    bool AwaitAtLeast(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return count_ >= count; });
    }
    int Value() {
        std::lock_guard lock(mu_);
        return count_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_ = 0;  // guarded by mu_
};

// The interface of a tray host's watcher (StatusNotifierWatcher), for fake tray hosts.
constexpr const char* kWatcherXML = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)";

// A D-Bus service on the session bus with a connection of its own, as another program would run it:
// one object whose calls and property reads are answered on the GTK main loop.
class BusService {
  public:
    // Returns the reply tuple, or nullptr to answer with an error.
    using Method =
        std::function<GVariant*(const std::string& method, GVariant* args, const std::string& sender)>;
    using Property = std::function<GVariant*(const std::string& name)>;

    BusService(const char* introspectionXML, const char* path, Method method, Property property);
    ~BusService();
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // Takes the well-known name; false when another connection holds it.
    bool Own(const char* name);
    GDBusConnection* connection() const { return connection_; }

  private:
    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* args, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                           GError**, gpointer self);

    Method method_;
    Property property_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
};

// A synchronous call on `connection`; nullptr when it failed (the error text in `error`).
GVariant* CallBus(GDBusConnection* connection, const std::string& destination, const std::string& path,
                  const char* interface, const char* method, GVariant* args, std::string* error = nullptr);

}  // namespace inputtest
