// Clicks into a window through XTest and times the frame that shows the click's result on screen:
// the moment a region of the window, read back from the X server every millisecond (MIT-SHM), equals
// a picture of it kept before. Used by bench/desktop/upload_view for the client's views and a bare
// MiniBrowser page alike, so that both are timed by the same clock and the same reads.
// Commands, one a line on standard input; each answers one line on standard output:
//   window PID WIDTH        a shown top-level window of process PID (its _NET_WM_PID), WIDTH wide
//                           (0: any width), awaited; answers "X Y WIDTH HEIGHT"
//   keep NAME X Y W H MS    waits until the region (window coordinates) has not changed for MS ms and
//                           keeps its picture as NAME; answers "kept"
//   press X Y               moves the pointer there (window coordinates), presses and releases
//                           button 1; answers "pressed"
//   click X Y NAME LIMIT    presses there as press does, and answers the ms from
//                           the press to the first read in which the region of NAME equals its
//                           picture ("timeout" after LIMIT ms)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "bench/desktop/shown_window.h"

namespace {

using Clock = std::chrono::steady_clock;

// A region of the screen read through a shared-memory image: a read costs the X server one copy.
class Region {
  public:
    Region(Display* d, int x, int y, int w, int h) : d_(d), x_(x), y_(y) {
        const int screen = DefaultScreen(d);
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                 &shm_, w, h);
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(d, &shm_);
        XSync(d, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    }
    ~Region() {
        XShmDetach(d_, &shm_);
        XDestroyImage(image_);
        shmdt(shm_.shmaddr);
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    // The region as the screen shows it now.
    std::string_view Read() {
        XShmGetImage(d_, DefaultRootWindow(d_), image_, x_, y_, AllPlanes);
        return {image_->data, static_cast<size_t>(image_->bytes_per_line) * image_->height};
    }

  private:
    Display* d_;
    int x_, y_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
};

// Whether the screen shows the picture: every channel of every pixel within a few levels of it. A
// scaled image (a preview) rounds a level or two differently from one paint to the next.
bool shows(std::string_view screen, std::string_view picture) {
    constexpr int kLevels = 8;
    if (screen == picture) return true;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (std::abs(static_cast<unsigned char>(screen[i]) - static_cast<unsigned char>(picture[i])) >
            kLevels)
            return false;
    }
    return true;
}

struct Kept {
    std::unique_ptr<Region> region;
    std::string picture;
};

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class Probe {
  public:
    explicit Probe(Display* d) : d_(d) {}

    std::string Run(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "window") return window(in);
        if (command == "keep") return keep(in);
        if (command == "press") return press(in);
        if (command == "click") return click(in);
        return "unknown command";
    }

  private:
    std::string window(std::istringstream& in) {
        long pid = 0;
        int width = 0;
        in >> pid >> width;
        for (;;) {
            if (auto f = bench::FindShownWindow(d_, pid, width)) {
                window_ = *f;
                return std::to_string(f->x) + " " + std::to_string(f->y) + " " + std::to_string(f->width) +
                       " " + std::to_string(f->height);
            }
            if (kill(static_cast<pid_t>(pid), 0) != 0) return "gone";
            usleep(10000);
        }
    }

    std::string keep(std::istringstream& in) {
        std::string name;
        int x = 0, y = 0, w = 0, h = 0, quietMs = 0;
        in >> name >> x >> y >> w >> h >> quietMs;
        auto region = std::make_unique<Region>(d_, window_.x + x, window_.y + y, w, h);
        std::string last(region->Read());
        auto since = Clock::now();
        while (msSince(since) < quietMs) {
            usleep(10000);
            if (std::string_view now = region->Read(); now != last) {
                last = now;
                since = Clock::now();
            }
        }
        kept_[name] = Kept{std::move(region), std::move(last)};
        return "kept";
    }

    void movePointer(int x, int y) {
        XTestFakeMotionEvent(d_, DefaultScreen(d_), window_.x + x, window_.y + y, CurrentTime);
        XSync(d_, False);
    }

    void pressButton() {
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XFlush(d_);
    }

    std::string press(std::istringstream& in) {
        int x = 0, y = 0;
        in >> x >> y;
        movePointer(x, y);
        pressButton();
        return "pressed";
    }

    std::string click(std::istringstream& in) {
        std::string name;
        int x = 0, y = 0, limitMs = 0;
        in >> x >> y >> name >> limitMs;
        auto it = kept_.find(name);
        if (it == kept_.end()) return "no picture " + name;
        Kept& k = it->second;
        movePointer(x, y);
        const auto pressed = Clock::now();
        pressButton();
        while (!shows(k.region->Read(), k.picture)) {
            if (msSince(pressed) > limitMs) return "timeout";
            usleep(1000);
        }
        char out[32];
        std::snprintf(out, sizeof out, "%.1f", msSince(pressed));
        return out;
    }

    Display* d_;
    bench::ShownWindow window_{};
    std::map<std::string, Kept> kept_;
};

// A window may go between listing it and reading it (the splash closes as the workbench opens).
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr || !XShmQueryExtension(d)) {
        std::fprintf(stderr, "korvex_bench_click_paint: no X display with MIT-SHM\n");
        return 2;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "korvex_bench_click_paint: the X server has no XTEST\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    {
        Probe probe(d);
        for (std::string line; std::getline(std::cin, line);) {
            std::cout << probe.Run(line) << std::endl;
        }
    }
    XCloseDisplay(d);
    return 0;
}
