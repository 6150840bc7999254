#include "platform/win32/dialogs.h"

#include <shobjidl.h>

#include <cstring>

#include "platform/win32/webview2/com.h"
#include "platform/win32/wide.h"

namespace platform::win32 {
namespace {

using webview2::ComPtr;

// Clipboard viewers open the clipboard for a moment after each change.
constexpr int kOpenAttempts = 20;
constexpr DWORD kOpenRetryMs = 25;

std::string hresultText(const char* what, HRESULT hr) {
    return std::string(what) + ": " + SystemErrorText(static_cast<DWORD>(hr));
}

std::expected<std::string, std::string> itemPath(IShellItem* item) {
    LPWSTR path = nullptr;
    const HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr)) return std::unexpected(hresultText("the chosen item has no path", hr));
    return Narrow(webview2::TakeString(path));
}

}  // namespace

std::expected<std::vector<std::string>, std::string> ChoosePaths(HWND owner, const std::wstring& title,
                                                                 bool folder) {
    ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.GetAddressOf()));
    if (FAILED(hr)) return std::unexpected(hresultText("the file dialog is not available", hr));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR;
    options |= folder ? FOS_PICKFOLDERS : (FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
    dialog->SetOptions(options);
    if (!title.empty()) dialog->SetTitle(title.c_str());
    hr = dialog->Show(owner);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
    if (FAILED(hr)) return std::unexpected(hresultText("the file dialog failed", hr));
    ComPtr<IShellItemArray> items;
    hr = dialog->GetResults(items.GetAddressOf());
    if (FAILED(hr)) return std::unexpected(hresultText("the file dialog gave no result", hr));
    DWORD count = 0;
    items->GetCount(&count);
    std::vector<std::string> paths;
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (FAILED(items->GetItemAt(i, item.GetAddressOf()))) continue;
        std::expected<std::string, std::string> path = itemPath(item.Get());
        if (!path) return std::unexpected(path.error());
        paths.push_back(std::move(*path));
    }
    return paths;
}

std::expected<void, std::string> WriteClipboardText(HWND owner, const std::wstring& text) {
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) return std::unexpected(LastErrorText("GlobalAlloc"));
    std::memcpy(GlobalLock(memory), text.c_str(), bytes);
    GlobalUnlock(memory);
    bool open = false;
    for (int i = 0; i < kOpenAttempts && !(open = OpenClipboard(owner) != 0); ++i)
        Sleep(kOpenRetryMs);
    if (!open) {
        GlobalFree(memory);
        return std::unexpected(LastErrorText("OpenClipboard"));
    }
    EmptyClipboard();
    // The clipboard owns the memory once it has taken it.
    const bool taken = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
    const std::string error = taken ? "" : LastErrorText("SetClipboardData");
    CloseClipboard();
    if (!taken) {
        GlobalFree(memory);
        return std::unexpected(error);
    }
    return {};
}

}  // namespace platform::win32
