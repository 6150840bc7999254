#pragma once

#include <windows.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// UTF-8 inside the program, UTF-16 only at the Win32 calls; the system's error texts; owners of
// kernel handles.
namespace platform::win32 {

std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view text);

// The system's own text for an error code, without its line break ("error N" when it has none).
std::string SystemErrorText(DWORD code);
// `what` (followed by the name of the object, when one is given) + ": " + the text of GetLastError(),
// which is read first, before anything can change it.
std::string LastErrorText(std::string_view what, std::wstring_view object = {});

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};
// A kernel handle closed when it goes (CreateFileW's INVALID_HANDLE_VALUE counts as none).
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

inline bool Valid(const Handle& h) {
    return h != nullptr && h.get() != INVALID_HANDLE_VALUE;
}

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};
// Memory that the system allocated with LocalAlloc for the caller.
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// The security identifier of the user this process runs as.
std::expected<std::vector<BYTE>, std::string> CurrentUserSID();

}  // namespace platform::win32
