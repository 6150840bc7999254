#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // windows.h would otherwise define min and max as macros
#endif
// winsock2.h goes before windows.h, for the suites that use sockets as well.
#include <winsock2.h>

#include <windows.h>
#include <winioctl.h>

#include "platform/win32/wide.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/support/temp_env.h"

// What the suites need to know about the system they run on. A test of something only one system has
// (POSIX permission bits, links, special files, signals) runs there and says why it is skipped on the
// other one.
namespace testsys {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// Whether this Windows program runs under Wine, which does a few things differently from Windows
// (each test that asks says what); false on other systems.
inline bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The POSIX mode bits of `path` (07777: permissions, set-id and sticky bits) of the file a link points
// to; PosixModeOfLink: of the link itself.
inline unsigned PosixMode(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
}
inline unsigned PosixModeOfLink(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::symlink_status(path).permissions() &
                                 std::filesystem::perms::mask);
}

// Whether the suite runs as root, which can act as another user; false on Windows.
inline bool RunsAsRoot() {
#ifdef _WIN32
    return false;
#else
    return ::geteuid() == 0;
#endif
}

// The unprivileged user that stands for "another user" of the machine (nobody, uid and gid 65534).
inline constexpr unsigned kOtherUser = 65534;

// Gives `path` (not followed when a link) to kOtherUser, as if that user had made it; root only, false
// where that cannot be done (Windows).
inline bool GiveToOtherUser([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
    return false;
#else
    return ::lchown(path.c_str(), kOtherUser, kOtherUser) == 0;
#endif
}

// Makes a FIFO (mode 0600) at `path`; false where the system has none (Windows).
inline bool MakeFifo([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Creates (or empties) `path` and gives it `size` bytes of zeros that take no room on the disk: a
// sparse file, on the file systems that have them.
inline bool MakeSparseFile(const std::filesystem::path& path, int64_t size) {
#ifdef _WIN32
    const platform::win32::Handle file(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!platform::win32::Valid(file)) return false;
    DWORD returned = 0;
    if (!DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr))
        return false;
    LARGE_INTEGER end;
    end.QuadPart = size;
    return SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool sized = ::ftruncate(fd, size) == 0;
    return ::close(fd) == 0 && sized;
#endif
}

// The whole file, read the way a well-behaved reader of this system reads a file that others replace:
// on Windows sharing every kind of access (a reader that does not share deletion is refused while a new
// version is renamed over the file); elsewhere as testsupport::ReadFile does.
inline std::string ReadSharing(const std::filesystem::path& path) {
#ifdef _WIN32
    const platform::win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (platform::win32::Valid(file) && ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.append(buffer, n);
    return bytes;
#else
    return testsupport::ReadFile(path);
#endif
}

// For the life of the object, HKEY_CURRENT_USER of this process is a scratch key of its own, removed
// afterwards: what the code under test writes for the user (the Run value that starts the client at
// login) stays in the test, as the user's folders do under a TempEnv. Nothing on other systems.
class ScopedUserRegistry {
  public:
#ifdef _WIN32
    ScopedUserRegistry() {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS ||
            RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
            ADD_FAILURE() << "cannot give the test a registry of its own";
        if (key != nullptr) RegCloseKey(key);
    }
    ~ScopedUserRegistry() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
#else
    ScopedUserRegistry() = default;
#endif
    ScopedUserRegistry(const ScopedUserRegistry&) = delete;
    ScopedUserRegistry& operator=(const ScopedUserRegistry&) = delete;

    // A string value of the user's registry (under the scratch key), or nullopt when it is not there
    // (always, on other systems).
    static std::optional<std::string> Value([[maybe_unused]] const std::string& key,
                                            [[maybe_unused]] const std::string& name) {
#ifdef _WIN32
        std::wstring data(1024, L'\0');
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        if (RegGetValueW(HKEY_CURRENT_USER, platform::win32::Wide(key).c_str(),
                         platform::win32::Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, data.data(),
                         &size) != ERROR_SUCCESS)
            return std::nullopt;
        data.resize(size / sizeof(wchar_t) - 1);
        return platform::win32::Narrow(data);
#else
        return std::nullopt;
#endif
    }

    // Creates `key` as a volatile key, below which the system refuses to create a lasting one: what
    // the code under test writes there then fails.
    static void RefuseKeysBelow([[maybe_unused]] const std::string& key) {
#ifdef _WIN32
        HKEY created = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, platform::win32::Wide(key).c_str(), 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);
#endif
    }

#ifdef _WIN32
  private:
    std::wstring name_ = L"Software\\KorvexDesktopTest-user-" + std::to_wstring(GetCurrentProcessId());
#endif
};

// Steps of a test that each run in a process of their own, as separate starts of the client do (a
// process keeps its log file open, for one). POSIX forks; Windows starts this test executable again
// for the current test, with KORVEX_TEST_STEP naming the step, and inherits the environment, so the
// test first asks `InChild()` and, there, runs the step and returns before setting anything up.
class SeparateRuns {
  public:
    explicit SeparateRuns(std::vector<std::function<void()>> steps) : steps_(std::move(steps)) {}

    // True in a started child, after running its step: the test returns at once.
    bool InChild() const {
        const std::optional<std::string> step = testsupport::GetEnv(kStepVariable);
        if (!kWindows || !step) return false;
        steps_.at(std::stoul(*step))();
        return true;
    }

    // Runs the step in a new process and expects it to finish cleanly.
    void Run(size_t step) const {
#ifdef _WIN32
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
        std::wstring program(MAX_PATH, L'\0');
        program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
        std::wstring line =
            L"\"" + program + L"\" --gtest_brief=1 --gtest_filter=" + platform::win32::Wide(filter);
        testsupport::ScopedEnv env;
        env.set(kStepVariable, std::to_string(step));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
            << "cannot start " << filter;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_EQ(code, 0u) << "step " << step << " of " << filter;
#else
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            steps_.at(step)();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
    }

  private:
    static constexpr const char* kStepVariable = "KORVEX_TEST_STEP";
    std::vector<std::function<void()>> steps_;
};

}  // namespace testsys
