#include "platform/win32/wide.h"

namespace platform::win32 {

std::wstring Wide(std::string_view utf8) {
    // A length of 0 is an error to MultiByteToWideChar, so empty text never reaches it.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // With an explicit length no terminator is counted: "é", two bytes in UTF-8, gives n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), n);
    return out;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string SystemErrorText(DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
    const LocalPtr<wchar_t> owned(raw);
    // When the lookup fails, raw stays null and n is 0, so the view is empty and the error number
    // is returned instead.
    std::wstring_view text(raw != nullptr ? raw : L"", n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.remove_suffix(1);
    return text.empty() ? "error " + std::to_string(code) : Narrow(text);
}

std::string LastErrorText(std::string_view what, std::wstring_view object) {
    const DWORD code = GetLastError();
    std::string text(what);
    if (!object.empty()) text += " " + Narrow(object);
    return text + ": " + SystemErrorText(code);
}

std::expected<std::vector<BYTE>, std::string> CurrentUserSID() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return std::unexpected(LastErrorText("OpenProcessToken"));
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, info.data(), size, &size))
        return std::unexpected(LastErrorText("GetTokenInformation"));
    const PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace platform::win32
