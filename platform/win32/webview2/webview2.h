#pragma once

// The WebView2 interfaces this program uses, declared here because the SDK is not available to the
// build. They follow the ABI of WebView2 SDK release 1.0.902.49 (the release that added
// ICoreWebView2_4 and ICoreWebView2Settings4); later releases only add interfaces, never change
// these. Each interface lists its methods in vtable order up to the last one the program calls;
// methods it never calls are placeholders of the same arity (their default bodies exist only so
// that the tests' runtime need not spell them out). The order of every interface was checked
// against two independent public descriptions of the type library.

#include <windows.h>

#include <objidl.h>
#include <unknwn.h>

namespace webview2 {

// The runtime version that the declarations need at least (the SDK release's own).
inline constexpr wchar_t kTargetBrowserVersion[] = L"92.0.902.49";

struct EventRegistrationToken {
    __int64 value;
};

struct COREWEBVIEW2_COLOR {
    BYTE A, R, G, B;
};

enum COREWEBVIEW2_MOVE_FOCUS_REASON { COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0 };
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
enum COREWEBVIEW2_PERMISSION_STATE {
    COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
    COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
    COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};
enum COREWEBVIEW2_PROCESS_FAILED_KIND {
    COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
    COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};

struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2Controller2;
struct ICoreWebView2Controller3;
struct ICoreWebView2;
struct ICoreWebView2_2;
struct ICoreWebView2_3;
struct ICoreWebView2_4;
struct ICoreWebView2Settings;
struct ICoreWebView2Settings2;
struct ICoreWebView2Settings3;
struct ICoreWebView2Settings4;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2DOMContentLoadedEventArgs;
struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2DOMContentLoadedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2RasterizationScaleChangedEventHandler;

// ---- handlers the program implements: IUnknown and Invoke

inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

inline constexpr GUID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

inline constexpr GUID IID_ICoreWebView2TrySuspendCompletedHandler = {
    0x00f206a7, 0x9d17, 0x4605, {0x91, 0xf6, 0x4e, 0x8e, 0x4d, 0xe1, 0x92, 0xe3}};
struct ICoreWebView2TrySuspendCompletedHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, BOOL isSuccessful) = 0;
};

inline constexpr GUID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2NavigationCompletedEventHandler = {
    0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2DOMContentLoadedEventHandler = {
    0x4bac7e9c, 0x199e, 0x49ed, {0x87, 0xed, 0x24, 0x93, 0x03, 0xac, 0xf0, 0x19}};
struct ICoreWebView2DOMContentLoadedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2DOMContentLoadedEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2PermissionRequestedEventHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
struct ICoreWebView2PermissionRequestedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2DownloadStartingEventHandler = {
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
struct ICoreWebView2DownloadStartingEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

inline constexpr GUID IID_ICoreWebView2ProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                             ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// The event's arguments are an object without interfaces of its own (the runtime may pass null).
inline constexpr GUID IID_ICoreWebView2RasterizationScaleChangedEventHandler = {
    0x9c98c8b1, 0xac53, 0x427e, {0xa3, 0x45, 0x30, 0x49, 0xb5, 0x52, 0x4b, 0xbe}};
struct ICoreWebView2RasterizationScaleChangedEventHandler : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};

// ---- the runtime's objects (the environment options are the program's own)

inline constexpr GUID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
struct ICoreWebView2Environment : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) = 0;
};

inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
struct ICoreWebView2Controller : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

inline constexpr GUID IID_ICoreWebView2Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR backgroundColor) = 0;
};

// The scale the runtime draws the view at (SDK 1.0.774.44 and later): the monitor's DPI scale, which
// the runtime follows itself while ShouldDetectMonitorScaleChanges holds (the default), times the
// user's text size on the runtimes that apply it themselves (current ones do, those of 2021 did not).
inline constexpr GUID IID_ICoreWebView2Controller3 = {
    0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
struct ICoreWebView2Controller3 : ICoreWebView2Controller2 {
    virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_RasterizationScaleChanged(
        ICoreWebView2RasterizationScaleChangedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;
};

inline constexpr GUID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
struct ICoreWebView2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Source(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
        ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
        ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                        EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(void*, void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Reload() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
        ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(void*, void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE GoBack() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE GoForward() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE Stop() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
        ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT resourceContext) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(void*) { return E_NOTIMPL; }
};

inline constexpr GUID IID_ICoreWebView2_2 = {
    0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
struct ICoreWebView2_2 : ICoreWebView2 {
    virtual HRESULT STDMETHODCALLTYPE add_WebResourceResponseReceived(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_WebResourceResponseReceived(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_CookieManager(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_Environment(void*) { return E_NOTIMPL; }
};

inline constexpr GUID IID_ICoreWebView2_3 = {
    0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
struct ICoreWebView2_3 : ICoreWebView2_2 {
    virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE Resume() { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(void*, void*, void*) {
        return E_NOTIMPL;
    }
    virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(void*) { return E_NOTIMPL; }
};

inline constexpr GUID IID_ICoreWebView2_4 = {
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
struct ICoreWebView2_4 : ICoreWebView2_3 {
    virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(void*, void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
};

inline constexpr GUID IID_ICoreWebView2Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
struct ICoreWebView2Settings : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;
};

inline constexpr GUID IID_ICoreWebView2Settings2 = {
    0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
    virtual HRESULT STDMETHODCALLTYPE get_UserAgent(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_UserAgent(void*) { return E_NOTIMPL; }
};

inline constexpr GUID IID_ICoreWebView2Settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
    virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(void*) { return E_NOTIMPL; }
};

inline constexpr GUID IID_ICoreWebView2Settings4 = {
    0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
    virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL enabled) = 0;
};

inline constexpr GUID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Handled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;
};

inline constexpr GUID IID_ICoreWebView2PermissionRequestedEventArgs = {
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
struct ICoreWebView2PermissionRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_State(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
};

inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;
};

inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Response(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

inline constexpr GUID IID_ICoreWebView2WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
struct ICoreWebView2WebResourceRequest : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Uri(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
};

inline constexpr GUID IID_ICoreWebView2WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
struct ICoreWebView2WebResourceResponse : IUnknown {};

inline constexpr GUID IID_ICoreWebView2DownloadStartingEventArgs = {
    0xe99bbe21, 0x43e9, 0x4544, {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};
struct ICoreWebView2DownloadStartingEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_DownloadOperation(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE get_Handled(void*) { return E_NOTIMPL; }
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

inline constexpr GUID IID_ICoreWebView2NavigationCompletedEventArgs = {
    0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}};
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;
};

inline constexpr GUID IID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};

inline constexpr GUID IID_ICoreWebView2DOMContentLoadedEventArgs = {
    0x16b1e21a, 0xc503, 0x44f2, {0x84, 0xc9, 0x70, 0xab, 0xa5, 0x03, 0x12, 0x83}};
struct ICoreWebView2DOMContentLoadedEventArgs : IUnknown {};

inline constexpr GUID IID_ICoreWebView2EnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
struct ICoreWebView2EnvironmentOptions : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) = 0;
};

// ---- files the page passes with a message (chrome.webview.postMessageWithAdditionalObjects): a
// later part of the ABI (runtime 113 and later), asked for with QueryInterface and done without
// where the runtime lacks it.

inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs2 = {
    0x06fc7ab7, 0xc90c, 0x4297, {0x93, 0x89, 0x33, 0xca, 0x01, 0xcf, 0x6d, 0x5e}};
struct ICoreWebView2ObjectCollectionView;
struct ICoreWebView2WebMessageReceivedEventArgs2 : ICoreWebView2WebMessageReceivedEventArgs {
    virtual HRESULT STDMETHODCALLTYPE get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) = 0;
};

inline constexpr GUID IID_ICoreWebView2ObjectCollectionView = {
    0x0f36fd87, 0x4f69, 0x4415, {0x98, 0xda, 0x88, 0x8f, 0x89, 0xfb, 0x9a, 0x33}};
struct ICoreWebView2ObjectCollectionView : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) = 0;
};

inline constexpr GUID IID_ICoreWebView2File = {
    0xf2c19559, 0x6bc1, 0x4583, {0xa7, 0x57, 0x90, 0x02, 0x1b, 0xe9, 0xaf, 0xec}};
struct ICoreWebView2File : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) = 0;
};

// The runtime's entry point in EmbeddedBrowserWebView.dll (what the SDK's loader calls): the runtime
// type is 0 for an installed (Evergreen) runtime, 1 for a fixed-version folder; loaders pass true first.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(
    bool reserved, int runtimeType, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace webview2
