#pragma once

#include <windows.h>

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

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

// A COM object of interface I: reference counted (made with a count of one, freed at zero), and
// answering QueryInterface for IUnknown and the interface ids given (I's own and its bases').
template <typename I>
class Object : public I {
  public:
    explicit Object(std::initializer_list<const GUID*> iids) : iids_(iids) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const GUID* iid : iids_)
            known = known || IsEqualIID(riid, *iid);
        if (!known) return E_NOINTERFACE;
        *out = static_cast<I*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    std::vector<const GUID*> iids_;
    std::atomic<ULONG> refs_{1};
};

// A new object of type T, owned by the pointer returned.
template <typename T, typename... A>
ComPtr<T> Make(A&&... args) {
    ComPtr<T> out;
    out.Attach(new T(std::forward<A>(args)...));
    return out;
}

// An object of interface I (IUnknown and one Invoke) whose Invoke calls a function.
template <typename I, typename... Args>
class Callback final : public Object<I> {
  public:
    Callback(const GUID& iid, std::function<HRESULT(Args...)> fn) : Object<I>({&iid}), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  private:
    std::function<HRESULT(Args...)> fn_;
};

template <typename I, typename... Args>
ComPtr<I> makeCallback(HRESULT (STDMETHODCALLTYPE I::*)(Args...), const GUID& iid,
                       std::function<HRESULT(Args...)> fn) {
    ComPtr<I> out;
    out.Attach(new Callback<I, Args...>(iid, std::move(fn)));  // NOLINT: owned by `out`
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
