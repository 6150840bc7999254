// The user's text size on Windows, applied to the web view. WebView2 has no zoom of the text alone
// and the page's texts are sized in CSS pixels, so the controller's zoom scales the whole page: the
// page then has fewer CSS pixels of room, the layout it is tested at on Linux at the same scale.

#include "platform/win32/text_scale.h"

#include <algorithm>

#include "platform/win32/shell_impl.h"

namespace platform::win32 {
namespace {

constexpr wchar_t kAccessibilityKey[] = L"Software\\Microsoft\\Accessibility";
constexpr wchar_t kTextScaleValue[] = L"TextScaleFactor";
// The settings offer 100 % to 225 %.
constexpr DWORD kSmallestPercent = 100, kLargestPercent = 225;

}  // namespace

double TextScaleFactor() {
    DWORD percent = kSmallestPercent;
    DWORD size = sizeof(percent);
    if (RegGetValueW(HKEY_CURRENT_USER, kAccessibilityKey, kTextScaleValue, RRF_RT_REG_DWORD, nullptr,
                     &percent, &size) != ERROR_SUCCESS)
        return 1.0;
    return std::clamp(percent, kSmallestPercent, kLargestPercent) / 100.0;
}

TextScaleWatch::TextScaleWatch(Shell::Impl& impl) : impl_(impl) {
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
}

void TextScaleWatch::apply() {
    if (impl_.controller) impl_.controller->put_ZoomFactor(TextScaleFactor());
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
        impl.textScale->apply();
        impl.textScale->arm();
    });
}

}  // namespace platform::win32
