// The user's text size on Windows, applied to the web view. WebView2 has no zoom of the text alone
// and the page's texts are sized in CSS pixels, so the text size scales the whole page: the page then
// has fewer CSS pixels of room, the layout it is tested at on Linux at the same scale. Current runtimes
// do so themselves, through the rasterization scale they draw at (the monitor's DPI scale times the
// text size); earlier ones drew at the DPI scale alone, and there the controller's zoom does it. The
// runtime's way is told from its rasterization scale whenever the text size is not 100 %.

#include "platform/win32/text_scale.h"

#include <algorithm>
#include <cmath>

#include "platform/win32/shell_impl.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kAccessibilityKey[] = L"Software\\Microsoft\\Accessibility";
constexpr wchar_t kTextScaleValue[] = L"TextScaleFactor";
// The settings offer 100 % to 225 %, in steps of 1 %.
constexpr DWORD kSmallestPercent = 100, kLargestPercent = 225;
// Under half a step: a rasterization scale within this of the DPI scale times the text size includes it.
constexpr double kSameScale = 0.004;

}  // namespace

double TextScaleFactor() {
    DWORD percent = kSmallestPercent;
    DWORD size = sizeof(percent);
    if (RegGetValueW(HKEY_CURRENT_USER, kAccessibilityKey, kTextScaleValue, RRF_RT_REG_DWORD, nullptr,
                     &percent, &size) != ERROR_SUCCESS)
        return 1.0;
    return std::clamp(percent, kSmallestPercent, kLargestPercent) / 100.0;
}

TextScaleWatch::TextScaleWatch(Shell::Impl& impl)
    : impl_(impl),
      scaled_(webview2::Query<webview2::ICoreWebView2Controller3>(impl.controller.Get(),
                                                                  webview2::IID_ICoreWebView2Controller3)) {
    // The runtime tells of its new scale after a change of the monitor or (where it applies it) of the
    // text size; a scale at the start may still be its first guess.
    webview2::EventRegistrationToken token{};
    if (scaled_ && SUCCEEDED(scaled_->add_RasterizationScaleChanged(
                       webview2::MakeHandler<webview2::ICoreWebView2RasterizationScaleChangedEventHandler>(
                           webview2::IID_ICoreWebView2RasterizationScaleChangedEventHandler,
                           [this](webview2::ICoreWebView2Controller*, IUnknown*) {
                               observe(true);
                               apply();
                               return S_OK;
                           })
                           .Get(),
                       &token)))
        scaleChanged_ = token;
    observe(true);
    apply();
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kAccessibilityKey, 0, KEY_NOTIFY, &key_) != ERROR_SUCCESS) {
        key_ = nullptr;
        return;
    }
    changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (changed_ == nullptr || !RegisterWaitForSingleObject(&wait_, changed_, onChanged, this, INFINITE, 0))
        wait_ = nullptr;
    arm();
}

TextScaleWatch::~TextScaleWatch() {
    // Waits for a callback under way: none runs once this is gone.
    if (wait_ != nullptr) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
    if (changed_ != nullptr) CloseHandle(changed_);
    if (key_ != nullptr) RegCloseKey(key_);
    if (scaleChanged_) scaled_->remove_RasterizationScaleChanged(*scaleChanged_);
}

// Whether the runtime's scale includes the text size, seen where the two can be told apart. A `fresh`
// scale is the runtime's answer to the current settings; after a change of the text size heard from
// the registry, the runtime may not have caught up yet, so only a scale that already includes the new
// size counts there.
void TextScaleWatch::observe(bool fresh) {
    const double text = TextScaleFactor();
    double scale = 0;
    if (!scaled_ || text - 1.0 < kSameScale || FAILED(scaled_->get_RasterizationScale(&scale))) return;
    const bool includesText = std::abs(scale / WindowScale(impl_.window) - text) < kSameScale;
    if (fresh || includesText) runtimeScalesText_ = includesText;
}

void TextScaleWatch::apply() {
    const double zoom = runtimeScalesText_ ? 1.0 : TextScaleFactor();
    if (!impl_.controller || zoom == zoom_) return;
    impl_.controller->put_ZoomFactor(zoom);
    zoom_ = zoom;
}

// The registry signals one change per request: the next is asked for on the window's thread, which
// lives as long as the watch (a request ends with the thread that made it).
void TextScaleWatch::arm() {
    if (wait_ == nullptr) return;
    RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed_, TRUE);
}

void CALLBACK TextScaleWatch::onChanged(void* self, BOOLEAN) {
    auto* watch = static_cast<TextScaleWatch*>(self);
    watch->impl_.post([&impl = watch->impl_] {
        if (!impl.textScale) return;
        impl.textScale->observe(false);
        impl.textScale->apply();
        impl.textScale->arm();
    });
}

}  // namespace platform::win32
