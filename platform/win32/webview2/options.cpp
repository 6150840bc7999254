#include "platform/win32/webview2/options.h"

#include <mutex>

namespace webview2 {
namespace {

class Options final : public Object<ICoreWebView2EnvironmentOptions> {
  public:
    explicit Options(std::wstring arguments)
        : Object({&IID_ICoreWebView2EnvironmentOptions}), arguments_(std::move(arguments)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return give(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return take(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return give(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return take(language_, value); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return take(version_, value);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  private:
    HRESULT give(const std::wstring& field, LPWSTR* value) {
        if (value == nullptr) return E_POINTER;
        std::lock_guard lock(mu_);
        *value = CopyString(field);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT take(std::wstring& field, LPCWSTR value) {
        std::lock_guard lock(mu_);
        field = value != nullptr ? value : L"";
        return S_OK;
    }

    std::mutex mu_;
    std::wstring arguments_;                        // guarded by mu_
    std::wstring language_;                         // guarded by mu_
    std::wstring version_ = kTargetBrowserVersion;  // guarded by mu_
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions(std::wstring browserArguments) {
    return Make<Options>(std::move(browserArguments));
}

}  // namespace webview2
