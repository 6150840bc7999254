#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/webview2/com.h"
#include "platform/win32/webview2/webview2.h"

// The event arguments the tests' WebView2 runtime hands to the program's handlers.
namespace testruntime {

using namespace webview2;

inline HRESULT giveString(const std::wstring& text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = CopyString(text);
    return S_OK;
}

struct NavigationStartingArgs final : Object<ICoreWebView2NavigationStartingEventArgs> {
    NavigationStartingArgs(std::wstring u, bool user)
        : Object({&IID_ICoreWebView2NavigationStartingEventArgs}), uri(std::move(u)), userInitiated(user) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return giveString(uri, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = userInitiated;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    std::wstring uri;
    BOOL userInitiated;
    BOOL cancel = FALSE;
};

struct NewWindowArgs final : Object<ICoreWebView2NewWindowRequestedEventArgs> {
    explicit NewWindowArgs(std::wstring u)
        : Object({&IID_ICoreWebView2NewWindowRequestedEventArgs}), uri(std::move(u)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return giveString(uri, out); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    std::wstring uri;
    BOOL handled = FALSE;
};

struct PermissionArgs final : Object<ICoreWebView2PermissionRequestedEventArgs> {
    PermissionArgs() : Object({&IID_ICoreWebView2PermissionRequestedEventArgs}) {}
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE value) override {
        state = value;
        return S_OK;
    }
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

struct DownloadArgs final : Object<ICoreWebView2DownloadStartingEventArgs> {
    DownloadArgs() : Object({&IID_ICoreWebView2DownloadStartingEventArgs}) {}
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    BOOL cancel = FALSE, handled = FALSE;
};

struct File final : Object<ICoreWebView2File> {
    explicit File(std::wstring p) : Object({&IID_ICoreWebView2File}), path(std::move(p)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override { return giveString(path, out); }
    std::wstring path;
};

struct Files final : Object<ICoreWebView2ObjectCollectionView> {
    explicit Files(std::vector<std::wstring> p)
        : Object({&IID_ICoreWebView2ObjectCollectionView}), paths(std::move(p)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
        *out = static_cast<UINT32>(paths.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** out) override {
        if (index >= paths.size()) return E_INVALIDARG;
        *out = Make<File>(paths[index]).Detach();
        return S_OK;
    }
    std::vector<std::wstring> paths;
};

// A web message, with the files the page passed along (postMessageWithAdditionalObjects).
struct MessageArgs final : Object<ICoreWebView2WebMessageReceivedEventArgs2> {
    MessageArgs(std::wstring s, std::wstring t, std::vector<std::wstring> f = {})
        : Object({&IID_ICoreWebView2WebMessageReceivedEventArgs,
                  &IID_ICoreWebView2WebMessageReceivedEventArgs2}),
          source(std::move(s)),
          text(std::move(t)),
          files(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return giveString(source, out); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return giveString(text, out); }
    HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** out) override {
        *out = Make<Files>(files).Detach();
        return S_OK;
    }
    std::wstring source, text;
    std::vector<std::wstring> files;
};

struct Response final : Object<ICoreWebView2WebResourceResponse> {
    Response(int s, std::wstring h, std::string b)
        : Object({&IID_ICoreWebView2WebResourceResponse}),
          status(s),
          headers(std::move(h)),
          body(std::move(b)) {}
    int status;
    std::wstring headers;
    std::string body;
};

struct Request final : Object<ICoreWebView2WebResourceRequest> {
    Request(std::wstring u, std::wstring m)
        : Object({&IID_ICoreWebView2WebResourceRequest}), uri(std::move(u)), method(std::move(m)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return giveString(uri, out); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return giveString(method, out); }
    std::wstring uri, method;
};

struct ResourceArgs final : Object<ICoreWebView2WebResourceRequestedEventArgs> {
    explicit ResourceArgs(ComPtr<Request> r)
        : Object({&IID_ICoreWebView2WebResourceRequestedEventArgs}), request(std::move(r)) {}
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        *out = request.Get();
        request->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        response = static_cast<Response*>(value);
        return S_OK;
    }
    ComPtr<Request> request;
    ComPtr<Response> response;
};

struct CompletedArgs final : Object<ICoreWebView2NavigationCompletedEventArgs> {
    CompletedArgs() : Object({&IID_ICoreWebView2NavigationCompletedEventArgs}) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = TRUE;
        return S_OK;
    }
};

struct ContentLoadedArgs final : Object<ICoreWebView2DOMContentLoadedEventArgs> {
    ContentLoadedArgs() : Object({&IID_ICoreWebView2DOMContentLoadedEventArgs}) {}
};

struct ProcessFailedArgs final : Object<ICoreWebView2ProcessFailedEventArgs> {
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k)
        : Object({&IID_ICoreWebView2ProcessFailedEventArgs}), kind(k) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

}  // namespace testruntime
