#pragma once

#include <windows.h>

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

// Small COM helpers for the WebView2 interfaces: an owning pointer, the objects this program hands
// to the runtime (completion and event handlers made from a function), and the runtime's strings.
namespace webview2 {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// The interface `iid` of `from`, or null.
template <typename T>
ComPtr<T> Query(IUnknown* from, const GUID& iid) {
    ComPtr<T> out;
    if (from != nullptr) from->QueryInterface(iid, reinterpret_cast<void**>(out.GetAddressOf()));
    return out;
}

// An object of interface I (IUnknown and one Invoke) whose Invoke calls a function. Reference
// counted; made with a count of one.
template <typename I, typename... Args>
class Callback final : public I {
  public:
    Callback(const GUID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<I*>(this);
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
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  private:
    ~Callback() = default;
    const GUID& iid_;
    std::function<HRESULT(Args...)> fn_;
    std::atomic<ULONG> refs_{1};
};

template <typename I, typename... Args>
ComPtr<I> makeCallback(HRESULT (STDMETHODCALLTYPE I::*)(Args...), const GUID& iid,
                       std::function<HRESULT(Args...)> fn) {
    ComPtr<I> out;
    out.Attach(new Callback<I, Args...>(iid, std::move(fn)));
    return out;
}

// A handler of interface I calling `fn`: MakeHandler<ICoreWebView2NavigationStartingEventHandler>(
// IID_..., [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*) { return S_OK; }).
template <typename I, typename Fn>
ComPtr<I> MakeHandler(const GUID& iid, Fn fn) {
    return makeCallback(&I::Invoke, iid, {std::move(fn)});
}

// A string the runtime allocated for the caller (CoTaskMemAlloc), taken and freed.
inline std::wstring TakeString(LPWSTR text) {
    std::wstring out = text != nullptr ? text : L"";
    CoTaskMemFree(text);
    return out;
}

// A copy of `text` allocated as the runtime frees what it is given (CoTaskMemAlloc).
inline LPWSTR CopyString(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    return out;
}

}  // namespace webview2
