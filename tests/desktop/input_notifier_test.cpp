/*
 * Checks desktop notifications end to end over the session bus, with a fake server that records
 * what it is asked to show. Notifier::Show sends a Notify call, the handler stores its texts on
 * the GTK main loop thread and raises a counter, and the test thread waits on that counter before
 * it reads a copy of the records. The server becomes reachable under the well-known name once
 * Own() has succeeded, which lets the test send one notice before that.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "tests/desktop/input_support.h"

namespace {

// The order of the Notify arguments matters to the handler below, which picks them by index: 0 is
// the application, 3 the summary and 4 the body.
constexpr const char* kServerXML = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

struct Received {
    std::string app, summary, body;
};

// A notification server, as a desktop session runs one; it keeps what it is asked to show.
class FakeNotificationServer {
  public:
    FakeNotificationServer()
        : service_(
              kServerXML, "/org/freedesktop/Notifications",
              [this](const std::string& method, GVariant* args, const std::string&) -> GVariant* {
                  if (method == "GetCapabilities") {
                      const gchar* caps[] = {"body", nullptr};
                      return g_variant_new("(^as)", caps);
                  }
                  if (method == "GetServerInformation")
                      return g_variant_new("(ssss)", "fake", "test", "1", "1.2");
                  if (method == "Notify") {
                      // The "&s" format lends pointers into args without copying, so nothing is
                      // freed here; the strings are copied when the record is built.
                      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
                      g_variant_get_child(args, 0, "&s", &app);
                      g_variant_get_child(args, 3, "&s", &summary);
                      g_variant_get_child(args, 4, "&s", &body);
                      {
                          // The record is stored before the counter is raised, so a test woken by
                          // AwaitAtLeast(2) finds two records.
                          std::lock_guard lock(mu_);
                          received_.push_back({app, summary, body});
                      }
                      shown.Raise();
                      // The running count serves as the notification id: the first notice gets 1,
                      // the second 2.
                      return g_variant_new("(u)", static_cast<guint32>(shown.Value()));
                  }
                  return g_variant_new("()");
              },
              [](const std::string&) -> GVariant* { return nullptr; }) {}

    bool Own() { return service_.Own("org.freedesktop.Notifications"); }
    std::vector<Received> received() {
        std::lock_guard lock(mu_);
        return received_;
    }
    inputtest::Counter shown;

  private:
    std::mutex mu_;
    std::vector<Received> received_;  // guarded by mu_
    // Declared last so that it is destroyed first: its destructor unregisters the object before
    // the mutex and the list used by the handler go away.
    inputtest::BusService service_;
};

TEST(LibnotifyNotifier, WithoutAServerTheNoticeIsDroppedAndLaterOnesArrive) {
    // No server owns the name yet, so this notice has no receiver; the size check below would find
    // 3 records if it were delivered late.
    platform::Notifier::Show("Korvex", "lost: nobody listens yet");

    FakeNotificationServer server;
    ASSERT_TRUE(server.Own());
    platform::Notifier::Show("Korvex", "剪贴板图片已加入上传队列");
    ASSERT_TRUE(server.shown.AwaitAtLeast(1));
    // The markup characters have to reach the server unchanged, neither escaped nor stripped.
    platform::Notifier::Show("Korvex", "second <b>&</b> notice");
    ASSERT_TRUE(server.shown.AwaitAtLeast(2));

    const std::vector<Received> got = server.received();
    ASSERT_EQ(got.size(), 2U) << "the notice shown without a server came late";
    EXPECT_EQ(got[0].app, "Korvex Desktop");
    EXPECT_EQ(got[0].summary, "Korvex");
    EXPECT_EQ(got[0].body, "剪贴板图片已加入上传队列");
    EXPECT_EQ(got[1].body, "second <b>&</b> notice");
}

}  // namespace
