#include "tests/support/temp_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace fs = std::filesystem;
namespace {

bool saveEnv(const char* name, std::string& out) {
    const char* v = std::getenv(name);
    if (v) out = v;
    return v != nullptr;
}

void restoreEnv(const char* name, bool had, const std::string& value) {
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

}  // namespace

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "korvex-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

TempEnv::TempEnv()
    : oldCwd_(fs::current_path()),
      hadHome_(saveEnv("HOME", oldHome_)),
      hadConfig_(saveEnv("XDG_CONFIG_HOME", oldConfig_)),
      hadRuntime_(saveEnv("XDG_RUNTIME_DIR", oldRuntime_)) {
    fs::create_directories(configHome());
    fs::create_directories(root() / "run");
    fs::create_directories(workDir());
    setenv("HOME", (root() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    fs::current_path(workDir());
}

TempEnv::~TempEnv() {
    fs::current_path(oldCwd_);
    restoreEnv("HOME", hadHome_, oldHome_);
    restoreEnv("XDG_CONFIG_HOME", hadConfig_, oldConfig_);
    restoreEnv("XDG_RUNTIME_DIR", hadRuntime_, oldRuntime_);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace testsupport
