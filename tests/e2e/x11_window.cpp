#include "tests/e2e/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace e2etest {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The process that owns an X window, from the _NET_WM_PID that GTK sets on its top-level windows.
std::optional<pid_t> windowPid(Display* display, Window window) {
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display, window, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    return pid;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// There is no window manager on the virtual display: top-level windows are the root's children, placed
// where the client put them.
std::optional<Geometry> X11WindowGeometry(pid_t pid) {
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) return std::nullopt;
    Window root = DefaultRootWindow(display.get()), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display.get(), root, &root, &parent, &children, &count) == 0) return std::nullopt;
    std::optional<Geometry> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(display.get(), children[i], &attrs) == 0) continue;
        if (attrs.map_state != IsViewable || attrs.override_redirect) continue;
        if (windowPid(display.get(), children[i]) != pid) continue;
        found = Geometry{attrs.x, attrs.y, attrs.width, attrs.height};
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace e2etest
