#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The process environment, read and written the way the code under test reads it on this system
// (temp_env_posix.cpp, temp_env_win32.cpp). Names and values are UTF-8.
std::optional<std::string> GetEnv(const std::string& name);
// Sets the variable, or removes it when `value` is empty (std::nullopt).
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets or removes environment variables for the life of the object, then puts back what was there.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // in the order set
};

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

// Points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR and the working directory into a
// fresh temporary tree ("home", "home/.config", "home/.cache", "run" with mode 0700, "work") and puts
// everything back when the object goes. On Windows it also points APPDATA at configHome() (so that
// dataDir() is the data directory there too), LOCALAPPDATA at "home/AppData/Local" and USERPROFILE
// at "home".
class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path configHome() const { return dir_.path() / "home" / ".config"; }
    std::filesystem::path dataDir() const { return configHome() / "Korvex"; }
    std::filesystem::path cacheHome() const { return dir_.path() / "home" / ".cache"; }
    std::filesystem::path workDir() const { return dir_.path() / "work"; }

  private:
    TempDir dir_;  // first: removed after the variables and the working directory are restored
    std::filesystem::path oldCwd_;
    ScopedEnv vars_;
};

// The variables of this system's user folders that TempEnv points into its tree besides HOME and the
// XDG ones, each with its folder relative to the tree's root.
std::vector<std::pair<std::string, std::filesystem::path>> SystemFolderVariables();

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace testsupport
