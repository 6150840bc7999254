#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/webview2/loader.h"
#include "tests/platform/win32_system_lock.h"

// The per-user registration of a WebView2 runtime, as the runtime's updater writes it, made by a test
// for its own life (the tests of every process that look for a runtime take turns through the lock,
// since the key is one for the whole user).
class RuntimeKey {
  public:
    RuntimeKey() : lock_(L"webview2-runtime-key") { remove(); }
    ~RuntimeKey() { remove(); }
    RuntimeKey(const RuntimeKey&) = delete;
    RuntimeKey& operator=(const RuntimeKey&) = delete;

    void Write(const std::wstring& version, const std::wstring& location) {
        HKEY key = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, webview2::kRuntimeClientKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr);
        set(key, L"pv", version);
        set(key, L"location", location);
        RegCloseKey(key);
    }

  private:
    static void set(HKEY key, const wchar_t* name, const std::wstring& value) {
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    static void remove() { RegDeleteKeyW(HKEY_CURRENT_USER, webview2::kRuntimeClientKey); }

    SystemLock lock_;
};

// A runtime's library where the registration (or a fixed-version folder) says it is: `folder` +
// EBWebView\x64\EmbeddedBrowserWebView.dll, a copy of `library` (or an empty file).
inline std::filesystem::path PlaceRuntimeLibrary(const std::filesystem::path& folder,
                                                 const std::filesystem::path& library = {}) {
    const std::filesystem::path dir = folder / "EBWebView" / "x64";
    std::filesystem::create_directories(dir);
    const std::filesystem::path dll = dir / "EmbeddedBrowserWebView.dll";
    if (library.empty())
        std::ofstream(dll) << "";
    else
        std::filesystem::copy_file(library, dll, std::filesystem::copy_options::overwrite_existing);
    return dll;
}
