/*
 * Tests the tray icon from the side of a desktop panel: a fake watcher takes the item's
 * registration, and the test then reads the item's properties and menu over D-Bus and sends it
 * clicks. Tray::Run occupies a thread of its own, the watcher answers on the GTK main loop, and
 * the test thread drives both, synchronized by counters. The watcher must own its name before the
 * tray starts, and the item's address is read after the registration counter has been raised.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/tray.h"
#include "tests/desktop/input_support.h"
#include "tests/support/temp_env.h"

namespace {

using inputtest::BusService;
using inputtest::CallBus;

// The icon is written to the user's cache: keep it in a temporary one, set before GLib first reads it.
testsupport::TempDir& cacheHome() {
    // Created on first use, which is the initializer below, so it exists by then whatever the
    // order of other static objects.
    static testsupport::TempDir dir;
    return dir;
}
// The constant exists to make setenv run during static initialization, before main.
[[maybe_unused]] const bool cacheRedirected = setenv("XDG_CACHE_HOME", cacheHome().path().c_str(), 1) == 0;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// A tray host's watcher, as a desktop panel runs it: it records the items that register.
class FakeWatcher {
  public:
    FakeWatcher()
        : service_(
              inputtest::kWatcherXML, "/StatusNotifierWatcher",
              [this](const std::string& method, GVariant* args, const std::string& sender) -> GVariant* {
                  if (method == "RegisterStatusNotifierItem") {
                      const gchar* path = nullptr;
                      g_variant_get(args, "(&s)", &path);
                      {
                          std::lock_guard lock(mu_);
                          // The sender is the unique bus name of the item's connection. Together
                          // with the path it forms the address to which the test later sends its
                          // calls.
                          itemOwner_ = sender;
                          itemPath_ = path;
                      }
                      // Raised after the address is stored, so a test that has waited for the
                      // counter reads a complete item().
                      registered.Raise();
                  }
                  return g_variant_new("()");
              },
              [this](const std::string& name) -> GVariant* {
                  if (name == "IsStatusNotifierHostRegistered")
                      return g_variant_new_boolean(hostRegistered.load());
                  if (name == "ProtocolVersion") return g_variant_new_int32(0);
                  if (name == "RegisteredStatusNotifierItems") return g_variant_new_strv(nullptr, 0);
                  // BusService turns this null into an unknown-property error.
                  return nullptr;
              }) {}

    bool Own() { return service_.Own(kWatcherName); }
    GDBusConnection* connection() const { return service_.connection(); }
    // Both parts are copied under one lock, so an owner is never paired with the path of another
    // registration.
    std::pair<std::string, std::string> item() {
        std::lock_guard lock(mu_);
        return {itemOwner_, itemPath_};
    }

    std::atomic<bool> hostRegistered{true};
    inputtest::Counter registered;

  private:
    std::mutex mu_;
    std::string itemOwner_, itemPath_;  // guarded by mu_
    // Declared last and therefore destroyed first, which ends the callbacks before the members
    // they use disappear.
    BusService service_;
};

TEST(AppIndicatorTray, HostIsAvailableOnlyWhenAWatcherReportsARegisteredHost) {
    platform::Tray tray;
    EXPECT_FALSE(tray.HostAvailable()) << "bare session bus";
    FakeWatcher watcher;
    // Set before the name is claimed, so the tray cannot see this watcher with a registered host.
    watcher.hostRegistered = false;
    ASSERT_TRUE(watcher.Own());
    EXPECT_FALSE(tray.HostAvailable()) << "watcher without a host";
    watcher.hostRegistered = true;
    EXPECT_TRUE(tray.HostAvailable());
}

// Reads a string property of the item. A failed call gives a placeholder such as "<no Title>", so
// a failing comparison names the property that could not be read.
std::string itemProperty(GDBusConnection* bus, const std::pair<std::string, std::string>& item,
                         const char* name) {
    GVariant* reply = CallBus(bus, item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return "<no " + std::string(name) + ">";
    GVariant* value = nullptr;
    // Properties.Get wraps its result in a variant, which is unpacked first. The text is copied
    // into a std::string before value, which owns the characters, is released.
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

struct Entry {
    int id;
    std::string label;  // "-" for a separator
};

// Asks for the layout below the root entry 0, with depth -1 for all levels and an empty name list
// for all properties. The result holds the direct children in menu order; a failed call gives an
// empty list, which the caller's size check catches.
std::vector<Entry> menuEntries(GDBusConnection* bus, const std::string& owner, const std::string& menuPath) {
    GVariant* reply = CallBus(bus, owner, menuPath, "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    std::vector<Entry> entries;
    if (reply == nullptr) return entries;
    guint32 revision = 0;
    GVariant* layout = nullptr;
    // The layout is a triple of id, properties and children, so index 2 is the child list. Each
    // child is boxed in a variant of its own and needs one more unwrapping.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        // These stay null when the property is absent. They point into props, so the entry copies
        // them before props is released.
        const gchar* label = nullptr;
        const gchar* type = nullptr;
        g_variant_lookup(props, "label", "&s", &label);
        g_variant_lookup(props, "type", "&s", &type);
        // The type decides first: an entry of type "separator" becomes "-" even if it has a label,
        // and one with neither property gets an empty text.
        entries.push_back(
            {id, type != nullptr && std::string(type) == "separator" ? "-" : (label ? label : "")});
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return entries;
}

// Cuts from the first PNG signature to the end of the file, so the result is one exact image when
// the PNG is stored last. An icon without a PNG gives an empty string, which the test rejects up
// front.
std::string pngInICO(const std::string& ico) {
    const size_t start = ico.find("\x89PNG\r\n\x1a\n");
    return start == std::string::npos ? std::string() : ico.substr(start);
}

TEST(AppIndicatorTray, RegistersWithTheHostAndRunsItsHandlersOnTheTrayThread) {
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.Own());
    const std::string ico = testsupport::ReadFile(KORVEX_APP_ICON);
    ASSERT_FALSE(pngInICO(ico).empty());

    platform::Tray tray;
    // Declared before running so that they outlive the tray thread: running is destroyed first and
    // joins the thread whose callbacks raise these counters.
    inputtest::Counter ready, shown, clicked, exited;
    std::atomic<std::thread::id> handlerThread;
    // Ends the loop on every way out of the test, failed assertions included.
    struct Running {
        platform::Tray& tray;
        std::thread thread;
        ~Running() {
            // On the successful path the menu entry has already quit the tray, so this second
            // Quit() must be harmless.
            tray.Quit();
            thread.join();
        }
    } running{tray, std::thread([&] {
                  tray.Run(
                      [&] {
                          tray.SetIcon(ico);
                          tray.SetTooltip("Korvex Desktop v1.2.3");
                          tray.OnClick([&] { clicked.Raise(); });
                          tray.AddMenuItem("Show window", "Show window", [&] {
                              // Stored before the counter is raised, so the test reads the final
                              // value once its wait for shown has succeeded.
                              handlerThread = std::this_thread::get_id();
                              shown.Raise();
                          });
                          tray.AddSeparator();
                          tray.AddMenuItem("Quit", "Quit", [&] { tray.Quit(); });
                          ready.Raise();
                      },
                      [&] { exited.Raise(); });
              })};
    ASSERT_TRUE(ready.AwaitAtLeast(1));
    ASSERT_TRUE(watcher.registered.AwaitAtLeast(1));
    inputtest::OnLoop([] {});  // everything queued by the ready callback has run
    const auto item = watcher.item();
    GDBusConnection* host = watcher.connection();

    EXPECT_EQ(itemProperty(host, item, "Title"), "Korvex Desktop v1.2.3");
    const std::filesystem::path iconDir = itemProperty(host, item, "IconThemePath");
    struct stat info {};
    ASSERT_EQ(stat(iconDir.c_str(), &info), 0) << iconDir;
    // The mask drops the file type bits: a directory mode of 040700 becomes 0700, access for the
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    // The item publishes a directory and a bare icon name, and the file name is put together from
    // the two. Its content must equal the PNG part of the icon byte for byte.
    const auto iconFile = iconDir / (itemProperty(host, item, "IconName") + ".png");
    EXPECT_EQ(testsupport::ReadFile(iconFile), pngInICO(ico));
    int width = 0, height = 0;
    // Gives null when the file is not an image gdk-pixbuf knows. The returned format belongs to
    // the library and is not released.
    EXPECT_NE(gdk_pixbuf_get_file_info(iconFile.c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 256);
    EXPECT_EQ(height, 256);

    // Read by hand instead of through itemProperty, so that a missing menu stops the test here.
    // The value may be an object path, which g_variant_get_string accepts as well.
    GVariant* menuReply = CallBus(host, item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    ASSERT_NE(menuReply, nullptr);
    GVariant* menuValue = nullptr;
    g_variant_get(menuReply, "(v)", &menuValue);
    const std::string menuPath = g_variant_get_string(menuValue, nullptr);
    g_variant_unref(menuValue);
    g_variant_unref(menuReply);
    const std::vector<Entry> entries = menuEntries(host, item.first, menuPath);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].label, "Show window");
    EXPECT_EQ(entries[1].label, "-");
    EXPECT_EQ(entries[2].label, "Quit");

    // A middle click on the icon, then a click on the first menu entry.
    std::string error;
    GVariant* activated = CallBus(host, item.first, item.second, "org.kde.StatusNotifierItem",
                                  "SecondaryActivate", g_variant_new("(ii)", 0, 0), &error);
    // A missing reply is not a failure by itself; the clicked counter decides, and the error text
    // is shown if it stays at 0.
    if (activated != nullptr) g_variant_unref(activated);
    EXPECT_TRUE(clicked.AwaitAtLeast(1)) << error;
    // The arguments are the entry id, the event name, a data value that is a dummy here, and a
    // timestamp of 0.
    GVariant* event =
        CallBus(host, item.first, menuPath, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", entries[0].id, "clicked", g_variant_new_int32(0), 0U), &error);
    ASSERT_NE(event, nullptr) << error;
    g_variant_unref(event);
    ASSERT_TRUE(shown.AwaitAtLeast(1));
    // The handler has to run on the thread that called Run(), not on the GTK loop thread that
    // received the D-Bus call.
    EXPECT_EQ(handlerThread.load(), running.thread.get_id());
    // Still 1 after the menu click, so a menu event is not also taken for a click on the icon.
    EXPECT_EQ(clicked.Value(), 1);

    // Quit from the menu ends the loop. The item may go away before it answers, so no answer is awaited.
    g_dbus_connection_call(host, item.first.c_str(), menuPath.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", entries[2].id, "clicked", g_variant_new_int32(0), 0U),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    EXPECT_TRUE(exited.AwaitAtLeast(1));
}

TEST(AppIndicatorTray, QuitBeforeTheLoopIsUpEndsRunWithoutTheReadyCallback) {
    platform::Tray tray;
    // The request must be remembered until Run() starts. Run() is called on the test thread here,
    // so a forgotten Quit() would leave the test hanging.
    tray.Quit();
    bool readyCalled = false, exitCalled = false;
    tray.Run([&] { readyCalled = true; }, [&] { exitCalled = true; });
    EXPECT_FALSE(readyCalled);
    EXPECT_TRUE(exitCalled);
    // Quitting once more after Run() has returned must do no harm either.
    tray.Quit();
}

}  // namespace
