#include <windows.h>

#include <cstdlib>

#include "platform/win32/wide.h"
#include "tests/support/temp_env.h"

namespace testsupport {

using platform::win32::Narrow;
using platform::win32::Wide;

std::optional<std::string> GetEnv(const std::string& name) {
    const std::wstring wideName = Wide(name);
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    const DWORD got = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
    value.resize(got < n ? got : 0);
    return Narrow(value);
}

// The system's block (GetEnvironmentVariableW, what the data directory reads) and the C runtime's
// copy (std::getenv, what the transport reads) are separate: both are set. The runtime cannot hold an
// empty value; an empty value removes its copy of the variable.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideName = Wide(name);
    const std::wstring wideValue = value ? Wide(*value) : std::wstring();
    SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
    // An empty value removes the runtime's variable.
    _wputenv_s(wideName.c_str(), wideValue.c_str());
}

std::vector<std::pair<std::string, std::filesystem::path>> SystemFolderVariables() {
    return {{"APPDATA", "home/.config"}, {"LOCALAPPDATA", "home/AppData/Local"}, {"USERPROFILE", "home"}};
}

}  // namespace testsupport
