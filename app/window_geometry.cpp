#include "app/window_geometry.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

#include "app/utils/config/config.h"
#include "platform/shell.h"

namespace app {
namespace {

constexpr const char* kSection = "system";

// An integer or a floating-point number (fraction cut toward zero); anything else gives `fallback`.
int64_t numberOr(const utils::json& section, const char* key, int64_t fallback) {
    const auto it = section.find(key);
    if (it == section.end() || !it->is_number()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    // The clamp comes before the cast because converting a double outside the int64 range is
    // undefined. 12.9 becomes 12 and 1e300 becomes 10 to the 15th.
    return static_cast<int64_t>(std::trunc(std::clamp(it->get<double>(), -1e15, 1e15)));
}

bool flag(const utils::json& section, const char* key) {
    // Only a real JSON true counts; 1 or "true" reads as false.
    const auto it = section.find(key);
    return it != section.end() && it->is_boolean() && it->get<bool>();
}

utils::json systemSection(const utils::json& doc) {
    // A missing section, or one that is not an object, reads as empty, so each value falls back to
    // its default.
    const auto it = doc.find(kSection);
    return it != doc.end() && it->is_object() ? *it : utils::json::object();
}

// One read-modify-write of the "system" section under the document lock.
template <typename Fn>
utils::Status editSystem(Fn edit) {
    // The lock is held from reading to writing. Otherwise two savers could start from the same old
    // document and the later write would drop the earlier one's change. Other sections are written
    // back as they were read.
    auto lock = utils::LockConfigDoc();
    utils::json doc = utils::readConfigDoc();
    utils::json section = systemSection(doc);
    edit(section);
    doc[kSection] = std::move(section);
    return utils::writeConfigDoc(doc);
}

int clampWidth(int64_t w) {
    // The value is clamped in 64 bits before it is narrowed, so a huge stored number cannot wrap
    // into a plausible one.
    return static_cast<int>(std::clamp<int64_t>(w, kCompactMinWidth, kCompactMaxWidth));
}
int clampHeight(int64_t h) {
    return static_cast<int>(std::clamp<int64_t>(h, kCompactMinHeight, kCompactMaxHeight));
}

bool compactConfigured() {
    const utils::ConfigPtr cfg = utils::GetConfig();
    return cfg && utils::NormalizeUILayout(cfg->UILayout) == "compact";
}

int easeOut(int from, int to, int frame) {
    // Cubic ease-out: fast at first, slow at the end. Halfway, t is 0.5 and p is 0.875, so going
    // from 100 to 500 already gives 450. On the last frame t is 0 and the result is exactly `to`.
    const double t = 1.0 - static_cast<double>(frame) / kAnimationFrames;
    const double p = 1.0 - t * t * t;
    return static_cast<int>(std::round(from + p * (to - from)));
}

}  // namespace

StoredPos CompactWindowPos() {
    const utils::json section = systemSection(utils::readConfigDoc());
    return {numberOr(section, "compact_window_x", 0), numberOr(section, "compact_window_y", 0),
            flag(section, "compact_window_pos")};
}

utils::Status SaveCompactWindowPos(int64_t x, int64_t y) {
    return editSystem([&](utils::json& s) {
        s["compact_window_pos"] = true;
        s["compact_window_x"] = x;
        s["compact_window_y"] = y;
    });
}

StoredSize CompactWindowSize() {
    const utils::json section = systemSection(utils::readConfigDoc());
    return {numberOr(section, "compact_window_w", kCompactDefaultWidth),
            numberOr(section, "compact_window_h", kCompactDefaultHeight),
            flag(section, "compact_window_size")};
}

utils::Status SaveCompactWindowSize(int64_t w, int64_t h) {
    const int cw = clampWidth(w), ch = clampHeight(h);
    // This one size is never stored, and skipping it counts as success. targetCompactGeometry
    // erases it when it finds it in the document.
    if (cw == kForgottenWidth && ch == kForgottenHeight) return {};
    return editSystem([&](utils::json& s) {
        s["compact_window_size"] = true;
        s["compact_window_w"] = cw;
        s["compact_window_h"] = ch;
    });
}

utils::Status ClearCompactWindowSize() {
    return editSystem([](utils::json& s) {
        s.erase("compact_window_size");
        s.erase("compact_window_w");
        s.erase("compact_window_h");
    });
}

WindowGeometry::WindowGeometry(GeometryTimings timings) : timings_(timings) {}

WindowGeometry::~WindowGeometry() {
    // The watcher thread uses this object's members, so it has to end before they are destroyed.
    StopCompactPosWatcher();
}

void WindowGeometry::SetWindow(platform::Shell* shell, bool atGate) {
    shell_ = shell;
    atGate_.store(atGate);
}

void WindowGeometry::ApplyGateWindow() {
    platform::Shell* w = shell_;
    if (w == nullptr) return;
    StopCompactPosWatcher();
    if (atGate_.load()) return;
    const bool maximised = w->WindowIsMaximised();
    w->WindowHide();
    if (maximised) w->WindowToggleMaximise();
    w->WindowUnfullscreen();
    w->WindowSetMaxSize(0, 0);
    w->WindowSetMinSize(0, 0);
    w->WindowSetSize(kGateSize, kGateSize);
    w->WindowSetMinSize(kGateSize, kGateSize);
    w->WindowSetMaxSize(kGateSize, kGateSize);
    const bool place = w->WindowCanBePlaced();
    if (place) w->WindowCenter();
    w->WindowShow();
    w->WindowSetSize(kGateSize, kGateSize);
    if (place) w->WindowCenter();
    atGate_.store(true);
}

void WindowGeometry::ApplyWindowLayout(std::string_view layout) {
    platform::Shell* w = shell_;
    if (w == nullptr) return;
    const std::string name = utils::NormalizeUILayout(layout);
    const bool compact = name == "compact";
    StopCompactPosWatcher();
    atGate_.store(false);
    if (w->WindowIsMaximised()) w->WindowToggleMaximise();
    w->WindowUnfullscreen();

    const auto [sw, sh] = w->WindowGetSize();
    const auto [sx, sy] = w->WindowGetPosition();
    const Rect start{sx, sy, sw, sh};
    const Rect target = compact ? targetCompactGeometry() : Rect{0, 0, kStandardWidth, kStandardHeight};

    w->EventsEmit("ui:layout_changing", name);
    w->WindowSetMaxSize(0, 0);
    w->WindowSetMinSize(0, 0);
    animateWindowGeometry(start, target);
    if (compact) {
        w->WindowSetMinSize(kCompactMinWidth, kCompactMinHeight);
        w->WindowSetMaxSize(kCompactMaxWidth, kCompactMaxHeight);
    } else {
        w->WindowSetMinSize(kStandardMinWidth, kStandardMinHeight);
        w->WindowSetMaxSize(0, 0);
    }
    w->WindowSetSize(target.w, target.h);
    if (w->WindowCanBePlaced()) w->WindowSetPosition(target.x, target.y);
    if (compact) StartCompactPosWatcher();
    w->EventsEmit("ui:layout_changed", name);
}

void WindowGeometry::PersistCompactWindowPosIfNeeded() {
    platform::Shell* w = shell_;
    if (w == nullptr || !compactConfigured()) return;
    const auto [x, y] = w->WindowGetPosition();
    const auto [width, height] = w->WindowGetSize();
    const auto [cx, cy] = clampCompactPos(x, y);
    // Where the system places windows itself the position read back is not one: the remembered one,
    // from a session that could place the window, is kept.
    if (w->WindowCanBePlaced()) (void)SaveCompactWindowPos(cx, cy);
    (void)SaveCompactWindowSize(width, height);
}

std::pair<int, int> WindowGeometry::logicalScreenSize() {
    const std::vector<platform::Screen> screens = shell_->ScreenGetAll();
    if (screens.empty()) return {kFallbackScreenWidth, kFallbackScreenHeight};
    // The screen marked current wins, then the primary one, then the first in the list.
    auto chosen = std::ranges::find_if(screens, &platform::Screen::current);
    if (chosen == screens.end()) chosen = std::ranges::find_if(screens, &platform::Screen::primary);
    if (chosen == screens.end()) chosen = screens.begin();
    return {static_cast<int>(chosen->width), static_cast<int>(chosen->height)};
}

std::pair<int, int> WindowGeometry::windowSizeForClamp() {
    const auto [w, h] = shell_->WindowGetSize();
    // The window's real size is preferred. The stored size, then the default, serve only when the
    // shell reports no usable one.
    if (w > 0 && h > 0) return {clampWidth(w), clampHeight(h)};
    const StoredSize stored = CompactWindowSize();
    if (stored.remembered) return {clampWidth(stored.w), clampHeight(stored.h)};
    return {kCompactDefaultWidth, kCompactDefaultHeight};
}

std::pair<int, int> WindowGeometry::clampCompactPos(int x, int y) {
    const auto [w, h] = windowSizeForClamp();
    const auto [screenW, screenH] = logicalScreenSize();
    // On a screen 1920 wide, a window 400 wide can start at 1520 at most: x 1800 becomes 1520 and
    // -20 becomes 0. For a window larger than the screen the upper bound is 0, which keeps its top
    // left corner visible.
    return {std::min(std::max(0, screenW - w), std::max(0, x)),
            std::min(std::max(0, screenH - h), std::max(0, y))};
}

WindowGeometry::Rect WindowGeometry::targetCompactGeometry() {
    Rect r{0, kCompactTop, kCompactDefaultWidth, kCompactDefaultHeight};
    const StoredSize size = CompactWindowSize();
    if (size.remembered) {
        r.w = clampWidth(size.w);
        r.h = clampHeight(size.h);
        // This size counts as never stored: it is erased and the default is used.
        if (r.w == kForgottenWidth && r.h == kForgottenHeight) {
            (void)ClearCompactWindowSize();
            r.w = kCompactDefaultWidth;
            r.h = kCompactDefaultHeight;
        }
    }
    const auto [screenW, screenH] = logicalScreenSize();
    const StoredPos pos = CompactWindowPos();
    if (pos.remembered) {
        r.x = static_cast<int>(std::clamp<int64_t>(pos.x, INT32_MIN, INT32_MAX));
    } else {
        // Centred by the width the window has before the change, as the user last saw it.
        const auto [curW, curH] = shell_->WindowGetSize();
        // With a screen 1920 wide and a current width of 400 this gives x 760. If the shell
        // reports no size, the target width is used.
        const int w = curW > 0 && curH > 0 ? clampWidth(curW) : r.w;
        r.x = std::max(0, (screenW - w) / 2);
    }
    // Kept inside the screen by the size the window is about to take, so that a window pulled back
    // from the right ends exactly at the screen's edge.
    r.x = std::min(std::max(0, screenW - r.w), std::max(0, r.x));
    r.y = std::min(std::max(0, screenH - r.h), std::max(0, r.y));
    return r;
}

void WindowGeometry::animateWindowGeometry(const Rect& from, const Rect& to) {
    platform::Shell* w = shell_;
    const bool place = w->WindowCanBePlaced();
    const bool moves =
        (place &&
         (std::abs(to.x - from.x) > kAnimationThreshold || std::abs(to.y - from.y) > kAnimationThreshold)) ||
        std::abs(to.w - from.w) > kAnimationThreshold || std::abs(to.h - from.h) > kAnimationThreshold;
    if (from.w > 0 && from.h > 0 && moves) {
        for (int i = 1; i <= kAnimationFrames; ++i) {
            w->WindowSetSize(std::max(1, easeOut(from.w, to.w, i)), std::max(1, easeOut(from.h, to.h, i)));
            if (place) w->WindowSetPosition(easeOut(from.x, to.x, i), easeOut(from.y, to.y, i));
            if (i < kAnimationFrames && timings_.frame.count() > 0)
                std::this_thread::sleep_for(timings_.frame);
        }
    }
    w->WindowSetSize(to.w, to.h);
    if (place) w->WindowSetPosition(to.x, to.y);
}

void WindowGeometry::StartCompactPosWatcher() {
    if (shell_ == nullptr) return;
    std::lock_guard lock(watcherMu_);
    // Assigning over a running jthread would stop it too, but only after the new thread had been
    // created. Joining first means that two watchers never run at once.
    if (watcher_.joinable()) {
        watcher_.request_stop();
        watcher_.join();
    }
    watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
}

void WindowGeometry::StopCompactPosWatcher() {
    std::lock_guard lock(watcherMu_);
    if (!watcher_.joinable()) return;
    watcher_.request_stop();
    // The mutex is held during the join, which works because watch() never takes it. The watcher
    // thread itself must not call this, as it would wait for its own end.
    watcher_.join();
}

void WindowGeometry::watch(std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    // False when cancelled during the wait.
    const auto sleep = [&](std::chrono::milliseconds d) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, stop, d, [] { return false; });
        return !stop.stop_requested();
    };
    platform::Shell* w = shell_;
    if (!sleep(timings_.watcherFirst)) return;

    Rect prev;
    std::tie(prev.x, prev.y) = w->WindowGetPosition();
    std::tie(prev.w, prev.h) = w->WindowGetSize();
    const StoredPos pos = CompactWindowPos();
    const StoredSize size = CompactWindowSize();
    std::optional<std::pair<int64_t, int64_t>> savedPos, savedSize;
    if (pos.remembered) savedPos = {pos.x, pos.y};
    if (size.remembered) savedSize = {size.w, size.h};
    int unchanged = 0;

    while (sleep(timings_.watcherTick)) {
        if (!compactConfigured()) continue;
        Rect now;
        std::tie(now.x, now.y) = w->WindowGetPosition();
        std::tie(now.w, now.h) = w->WindowGetSize();
        if (now.x != prev.x || now.y != prev.y || now.w != prev.w || now.h != prev.h) {
            prev = now;
            unchanged = 0;
            continue;
        }
        if (++unchanged < 2) continue;
        const auto [cx, cy] = clampCompactPos(now.x, now.y);
        const std::pair<int64_t, int64_t> p{cx, cy}, s{clampWidth(now.w), clampHeight(now.h)};
        if (savedPos == p && savedSize == s) continue;
        if (w->WindowCanBePlaced() && SaveCompactWindowPos(p.first, p.second)) savedPos = p;
        if (SaveCompactWindowSize(s.first, s.second)) savedSize = s;
    }
}

}  // namespace app
