#include "platform/win32/webview2/options.h"

#include <atomic>
#include <mutex>

namespace webview2 {
namespace {

class Options final : public ICoreWebView2EnvironmentOptions {
  public:
    explicit Options(std::wstring arguments) : arguments_(std::move(arguments)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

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
    ~Options() = default;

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
    std::atomic<ULONG> refs_{1};
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> MakeEnvironmentOptions(std::wstring browserArguments) {
    ComPtr<ICoreWebView2EnvironmentOptions> out;
    out.Attach(new Options(std::move(browserArguments)));
    return out;
}

}  // namespace webview2
