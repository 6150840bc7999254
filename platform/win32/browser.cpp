#include "platform/browser.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "platform/win32/browser_address.h"
#include "platform/win32/wide.h"

namespace platform {
namespace win32 {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
               return std::tolower(static_cast<unsigned char>(c)) == lower;
           });
}

// The browser's registered command puts the address into its own command line ("%1"): a quote, a
// blank or a trailing backslash there would end the argument early and let the rest pass as options.
bool escaped(unsigned char c) {
    return c <= 0x20 || c >= 0x7F ||
           std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::expected<std::wstring, std::string> BrowserAddress(std::string_view url) {
    if (!startsWithNoCase(url, "http://") && !startsWithNoCase(url, "https://"))
        return std::unexpected(std::string("only http:// and https:// addresses are opened in the browser"));
    std::string out;
    for (char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        if (!escaped(c)) {
            out += ch;
            continue;
        }
        out += '%';
        out += "0123456789ABCDEF"[c >> 4];
        out += "0123456789ABCDEF"[c & 15];
    }
    return Wide(out);
}

}  // namespace win32

std::expected<void, std::string> OpenURL(const std::string& url) {
    std::expected<std::wstring, std::string> address = win32::BrowserAddress(url);
    if (!address) return std::unexpected(address.error());
    // Shell handlers may be COM objects; a thread that already chose its apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = address->c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool opened = ShellExecuteExW(&info) != 0;
    const DWORD err = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!opened) return std::unexpected("open " + url + ": " + win32::SystemErrorText(err));
    return {};
}

}  // namespace platform
