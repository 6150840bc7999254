#include <cstdlib>

#include "tests/support/temp_env.h"

namespace testsupport {

std::optional<std::string> GetEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

std::vector<std::pair<std::string, std::filesystem::path>> SystemFolderVariables() {
    return {};
}

}  // namespace testsupport
