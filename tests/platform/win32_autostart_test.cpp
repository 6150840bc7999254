/*
 * Checks the autostart entry by writing it through platform::Autostart and reading it back with
 * the registry API itself. The fixture hands Enable and Disable a key below a scratch root named
 * after the process id, so parallel runs do not meet, and TearDown deletes that root. A separate
 * test compares platform::ExecutablePath with the path Windows reports for the running module.
 */
#include <windows.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/win32/wide.h"

namespace {

using platform::Autostart;

// A scratch key of this process stands in for the Run key.
class Win32Autostart : public ::testing::Test {
  protected:
    // Also runs after a failed assertion. The result is ignored, since a test may have left no key
    // to delete.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str()); }

    std::string runKey() const { return platform::win32::Narrow(root_) + "\\Run"; }

    // The value's data and type, or nullopt when it is not there.
    std::optional<std::wstring> value(DWORD& type) const {
        const std::wstring key = root_ + L"\\Run";
        wchar_t data[1024];
        // In bytes, not characters: 2048 for 1024 wide characters of two bytes.
        DWORD size = sizeof(data);
        if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), L"KorvexDesktop", RRF_RT_ANY | RRF_NOEXPAND, &type,
                         data, &size) != ERROR_SUCCESS)
            return std::nullopt;
        // RegGetValueW ends string data with a NUL, so the array converts without the size.
        return std::wstring(data);
    }

  private:
    std::wstring root_ = L"Software\\KorvexDesktopTest-" + std::to_wstring(GetCurrentProcessId());
};

TEST_F(Win32Autostart, EnableWritesTheQuotedProgramPathAndDisableRemovesIt) {
    // UTF-8 bytes: C3 B6 must come back as U+00F6. The spaces in the path are why the stored
    // command needs its quotes.
    const std::string path =
        "C:\\Programme\\K\xC3\xB6rvex Bilder \xE6\x97\xA5\xE6\x9C\xAC\\korvex-desktop.exe";
    ASSERT_TRUE(Autostart::Enable(path, runKey()));
    DWORD type = 0;
    EXPECT_EQ(value(type), L"\"C:\\Programme\\K\u00F6rvex Bilder \u65E5\u672C\\korvex-desktop.exe\"");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // Enabling again replaces the program path.
    ASSERT_TRUE(Autostart::Enable("D:\\korvex.exe", runKey()));
    EXPECT_EQ(value(type), L"\"D:\\korvex.exe\"");

    ASSERT_TRUE(Autostart::Disable(runKey()));
    EXPECT_EQ(value(type), std::nullopt);
    EXPECT_TRUE(Autostart::Disable(runKey())) << "disabling twice";
    EXPECT_TRUE(Autostart::Disable(runKey() + "\\Missing")) << "a key that does not exist holds no entry";
}

TEST_F(Win32Autostart, WithoutAProgramPathNothingIsWritten) {
    auto done = Autostart::Enable("", runKey());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "executable path unknown");
    DWORD type = 0;
    EXPECT_EQ(value(type), std::nullopt);
}

TEST(Win32ExecutablePath, NamesThisProgram) {
    wchar_t own[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, own, MAX_PATH);
    ASSERT_GT(n, 0u);
    // The returned length leaves out the closing NUL, so the view holds the path alone.
    EXPECT_EQ(platform::ExecutablePath(), platform::win32::Narrow(std::wstring_view(own, n)));
    EXPECT_TRUE(platform::ExecutablePath().ends_with(".exe"));
}

}  // namespace
