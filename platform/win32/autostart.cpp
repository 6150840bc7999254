#include "platform/autostart.h"

#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/win32/wide.h"

// Start at login through the current user's Run key: the folder argument of the header names the
// key, as a path under HKEY_CURRENT_USER ("Software\Microsoft\Windows\CurrentVersion\Run"), and the
// entry is its string value "KorvexDesktop", the quoted path of the program.
namespace platform {
namespace {

constexpr wchar_t kValueName[] = L"KorvexDesktop";

struct KeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::string keyText(const std::string& dir) {
    return "HKEY_CURRENT_USER\\" + dir;
}

std::string registryError(std::string_view op, const std::string& place, LSTATUS status) {
    return std::string(op) + " " + place + ": " + win32::SystemErrorText(static_cast<DWORD>(status));
}

}  // namespace

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        // A full buffer may hold a cut path: try again with room to spare.
        if (n < path.size()) return win32::Narrow(std::wstring_view(path).substr(0, n));
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

std::string Autostart::EntryPath(const std::string& dir) {
    return keyText(dir) + "\\KorvexDesktop";
}

// Windows paths hold no double quotes, so quoting the whole path makes it one argument.
std::string Autostart::ExecValue(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

std::expected<void, std::string> Autostart::Enable(const std::string& exePath, const std::string& dir) {
    if (exePath.empty()) return std::unexpected(std::string("executable path unknown"));
    HKEY raw = nullptr;
    const LSTATUS opened = RegCreateKeyExW(HKEY_CURRENT_USER, win32::Wide(dir).c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (opened != ERROR_SUCCESS) return std::unexpected(registryError("open", keyText(dir), opened));
    const Key key(raw);
    const std::wstring data = win32::Wide(ExecValue(exePath));
    const LSTATUS written =
        RegSetValueExW(key.get(), kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (written != ERROR_SUCCESS) return std::unexpected(registryError("write", EntryPath(dir), written));
    return {};
}

std::expected<void, std::string> Autostart::Disable(const std::string& dir) {
    HKEY raw = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, win32::Wide(dir).c_str(), 0, KEY_SET_VALUE, &raw);
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) return std::unexpected(registryError("open", keyText(dir), opened));
    const Key key(raw);
    const LSTATUS deleted = RegDeleteValueW(key.get(), kValueName);
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
        return std::unexpected(registryError("remove", EntryPath(dir), deleted));
    return {};
}

}  // namespace platform
