#pragma once

// The desktop benchmarks' way to find a program's window on the X server: a shown top-level window of
// process PID (its _NET_WM_PID), WIDTH wide (0: any width).

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>

namespace bench {

struct ShownWindow {
    Window window;
    int x, y, width, height;
};

inline std::optional<long> PidOf(Display* d, Window w, Atom pidAtom) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) !=
            Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<long> pid;
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

inline std::optional<ShownWindow> FindShownWindow(Display* d, long pid, int width) {
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<ShownWindow> found;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
        if ((width == 0 || a.width == width) && PidOf(d, children[i], pidAtom) == pid)
            found = ShownWindow{children[i], a.x, a.y, a.width, a.height};
    }
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace bench
