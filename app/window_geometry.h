#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/utils/core/error.h"

namespace platform {
class Shell;
}

// The window's three shapes (the sign-in gate, the standard and the compact workbench), the moves
// between them, and the compact window's remembered place and size in config.json ("system").
namespace app {

inline constexpr int kGateSize = 420;
inline constexpr int kStandardWidth = 1200, kStandardHeight = 700;
inline constexpr int kStandardMinWidth = 800, kStandardMinHeight = 600;
inline constexpr int kCompactMinWidth = 360, kCompactMaxWidth = 520;
inline constexpr int kCompactMinHeight = 560, kCompactMaxHeight = 920;
inline constexpr int kCompactDefaultWidth = 390, kCompactDefaultHeight = 700;
// A remembered compact size of exactly this counts as none: it is dropped when found, never written.
inline constexpr int kForgottenWidth = 420, kForgottenHeight = 560;
inline constexpr int kCompactTop = 20;
inline constexpr int kFallbackScreenWidth = 1920, kFallbackScreenHeight = 1080;
inline constexpr int kAnimationFrames = 14;
// Changes up to this many pixels in every value are applied without animation.
inline constexpr int kAnimationThreshold = 3;

struct StoredPos {
    int64_t x = 0, y = 0;
    bool remembered = false;
};
struct StoredSize {
    int64_t w = kCompactDefaultWidth, h = kCompactDefaultHeight;
    bool remembered = false;
};

StoredPos CompactWindowPos();
utils::Status SaveCompactWindowPos(int64_t x, int64_t y);
StoredSize CompactWindowSize();
// Limited to the compact limits; 420 x 560 after limiting is not written (and succeeds).
utils::Status SaveCompactWindowSize(int64_t w, int64_t h);
utils::Status ClearCompactWindowSize();

// Waits between frames and watcher samples. Production uses the defaults; tests shorten them.
struct GeometryTimings {
    std::chrono::milliseconds frame{16};
    std::chrono::milliseconds watcherFirst{1500};
    std::chrono::milliseconds watcherTick{700};
};

// The window shapes over the shell's window operations. Every operation does nothing until the
// start-up hook has handed over the window (SetWindow).
class WindowGeometry {
  public:
    explicit WindowGeometry(GeometryTimings timings = {});
    ~WindowGeometry();  // stops the watcher
    WindowGeometry(const WindowGeometry&) = delete;
    WindowGeometry& operator=(const WindowGeometry&) = delete;

    // atGate: the window opens in the gate shape (shown, 420 x 420 and fixed there, centred).
    void SetWindow(platform::Shell* shell, bool atGate = false);

    // Leaves a window that already has the gate shape alone: hiding and showing it again would only
    // make it blink, and at start it would stall the first paint of the page.
    void ApplyGateWindow();
    void ApplyWindowLayout(std::string_view layout);
    void PersistCompactWindowPosIfNeeded();
    void StartCompactPosWatcher();
    void StopCompactPosWatcher();

  private:
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::pair<int, int> logicalScreenSize();
    std::pair<int, int> windowSizeForClamp();
    std::pair<int, int> clampCompactPos(int x, int y);
    Rect targetCompactGeometry();
    void animateWindowGeometry(const Rect& from, const Rect& to);
    void watch(std::stop_token stop);

    const GeometryTimings timings_;
    // Set once by the start-up hook, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;
    // The window has the gate shape: from SetWindow (atGate) or ApplyGateWindow to ApplyWindowLayout.
    std::atomic<bool> atGate_{false};
    std::mutex watcherMu_;
    std::jthread watcher_;  // guarded by watcherMu_
};

}  // namespace app
