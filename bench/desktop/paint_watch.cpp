// Waits until the client's window shows a painted page, polling the X server every 2 ms, and exits
// 0 then (1 when the process ends first). Used by bench/desktop/run for its start-up figures, where
// a screenshot per sample would round every figure up by a sample's 50-100 ms.
//   korvex_bench_paint_watch PID WIDTH X Y
// The window: a top-level window of process PID (its _NET_WM_PID), shown, WIDTH wide. Painted: its
// pixel at (X, Y) is neither black (not drawn yet) nor the window's own background (#0f172a, shown
// until the page draws its first frame). Prints the window's position ("X Y") when it exits 0.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench/desktop/shown_window.h"

namespace {

bool painted(Display* d, const bench::ShownWindow& f, int x, int y) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), f.x + x, f.y + y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const unsigned long rgb = p & 0xffffff;
    return rgb != 0x000000 && rgb != 0x0f172a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: korvex_bench_paint_watch PID WIDTH X Y\n");
        return 2;
    }
    const long pid = std::atol(argv[1]);
    const int width = std::atoi(argv[2]), x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 2;
    while (kill(static_cast<pid_t>(pid), 0) == 0) {
        if (auto f = bench::FindShownWindow(d, pid, width); f && painted(d, *f, x, y)) {
            std::printf("%d %d\n", f->x, f->y);
            return 0;
        }
        usleep(2000);
    }
    return 1;
}
