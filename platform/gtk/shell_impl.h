#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_gate.h"
#include "platform/dialog_answer.h"
#include "platform/gtk/desktop.h"
#include "platform/hook_thread.h"
#include "platform/shell.h"

namespace platform {

// The GTK shell's state. Widgets are touched on the GTK thread only; the other threads reach them
// through run()/post(), which do nothing once the shell has closed for good.
struct Shell::Impl {
    GtkWindow* window = nullptr;    // GTK thread
    WebKitWebView* view = nullptr;  // GTK thread
    GtkCssProvider* css = nullptr;  // GTK thread; the window's background colour
    int minW = 0, minH = 0;         // GTK thread; current size limits (0: none)
    int maxW = 0, maxH = 0;         // GTK thread
    gtk::Hooks hooks;               // set before the window exists, read-only afterwards
    std::function<void()> quit;     // GTK thread; ends the main loop
    struct OpenDialog {
        GtkFileChooserNative* dialog;
        std::function<void()> cancel;  // answers the waiting caller as if the user cancelled
    };
    std::map<int, OpenDialog> dialogs;    // GTK thread
    ScriptedDialogs scripted;             // test builds: dialog answers given ahead of time
    bool pageReady = false;               // GTK thread; a page of the app is there to take events
    std::vector<std::string> heldEvents;  // GTK thread; event scripts waiting for the page
    std::string releasedURI;              // GTK thread; where the page was when its process was ended
    bool resuming = false;                // GTK thread; the released page is loading again
    guint releaseTimer = 0;               // GTK thread; counts down while the window is hidden
    int nextDialogId = 0;                 // GTK thread
    // The last press of a mouse button on the page, which a drag of the title bar moves the window
    // from (the page asks for the move after it has seen the press).
    struct Press {
        guint button = 0;
        int rootX = 0, rootY = 0;
        guint32 time = 0;
    };
    std::optional<Press> lastPress;  // GTK thread; cleared at the release

    // The size last asked for, reported by WindowGetSize until the window reports a size other than
    // the one it had when it was asked (resizing is asynchronous on X11).
    std::mutex sizeMu;
    int reportedW = 0, reportedH = 0;    // guarded by sizeMu; last size the window reported
    int requestedW = 0, requestedH = 0;  // guarded by sizeMu
    int staleW = 0, staleH = 0;          // guarded by sizeMu; the size when the request was made
    bool requestPending = false;         // guarded by sizeMu

    CallGate calls;                             // calls from other threads; closed with the shell
    std::atomic<bool> acceptingMessages{true};  // false once the window is closing

    // Runs fn on the GTK thread and waits for it; false (fn not run) once the shell has closed.
    bool run(const std::function<void()>& fn);
    // Queues fn for the GTK thread; dropped once the shell has closed.
    void post(std::function<void()> fn);
};

namespace gtk {

using platform::HookThread;

// The web view of the app (its scheme, policy, bridge, drops and automation), loading the start page.
// `onPageLoaded` runs on the GTK thread each time a page of the app's origin has finished loading.
WebKitWebView* CreateWebView(Shell& shell, const WindowOptions& options, std::function<void()> onPageLoaded);
// The window's CSS for a background colour.
std::string BackgroundCSS(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// The window's close: the before-close hook may keep the program running (hidden to the tray), else
// the main loop ends (GTK thread).
void RequestClose(Shell::Impl& impl);
// Answers every open file dialog as cancelled and closes it (the window is going away).
void CancelOpenDialogs(Shell::Impl& impl);
// Ends the page's web process while the window stays hidden (events wait meanwhile), and loads the
// page again where it was when the window is shown (GTK thread).
void ReleasePage(Shell::Impl& impl);
void RestorePage(Shell::Impl& impl);
// Runs an event's script in the page, or keeps it until a page of the app is there (GTK thread).
void EvaluateEvent(Shell::Impl& impl, const std::string& script);
// Whether a URI belongs to the app's own origin.
bool IsAppURI(const char* uri);

}  // namespace gtk
}  // namespace platform
