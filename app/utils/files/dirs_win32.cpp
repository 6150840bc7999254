#include <string>

#include "app/utils/files/dirs.h"
#include "app/utils/files/dirs_system.h"
#include "platform/win32/wide.h"

namespace utils {

using platform::win32::Narrow;
using platform::win32::SystemErrorText;
using platform::win32::Wide;

namespace {

// The variable as UTF-8: the wide environment, since the narrow one cannot hold every name.
std::string envValue(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return Narrow(value);
}

}  // namespace

const std::string_view kSeparators = "\\/";

// The roaming application-data folder: %APPDATA%, read on every call so that a caller (a test, or a
// suite driving the harness) can give each run a folder of its own.
std::string userConfigDir() {
    return envValue(L"APPDATA");
}

std::string userCacheDir() {
    return envValue(L"LOCALAPPDATA");
}

std::string autostartPlace() {
    return "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void MakePrivate(const std::string& /*path*/) {}

Status makeDir(const std::string& path, unsigned /*mode: the folder inherits the parent's access list*/) {
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) return {};
    const DWORD err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS && isDirectory(path)) return {};
    return Fail("mkdir " + path + ": " + SystemErrorText(err));
}

}  // namespace utils
