#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Points HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR and the working directory into a fresh temporary
// tree ("home", "home/.config", "run", "work") and puts everything back when the object goes.
class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path configHome() const { return dir_.path() / "home" / ".config"; }
    std::filesystem::path dataDir() const { return configHome() / "Korvex"; }
    std::filesystem::path workDir() const { return dir_.path() / "work"; }

  private:
    TempDir dir_;
    std::filesystem::path oldCwd_;
    std::string oldHome_, oldConfig_, oldRuntime_;
    bool hadHome_, hadConfig_, hadRuntime_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace testsupport
