// `korvex upload --clipboard` on Windows reads the clipboard in its own process: the copied files
// first, else the copied image as a PNG in the cache.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/utils/files/file_io.h"
#include "app/utils/imaging/image.h"
#include "cli/clipboard_input.h"
#include "platform/win32/wide.h"
#include "tests/platform/win32_clipboard_content.h"
#include "tests/platform/win32_system_lock.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using namespace clipboardtest;

class Win32ClipboardInput : public ::testing::Test {
  protected:
    void SetUp() override { copy({}); }
    void TearDown() override { copy({}); }

    // A file of the working folder, by its UTF-8 name: its path as the system gives it back.
    std::string file(const std::string& name) {
        const fs::path path = env.workDir() / utils::FsPath(name);
        testsupport::WriteFile(path, "\x89PNG\r\n\x1a\n" + name);
        return utils::PathText(path);
    }

    const SystemLock clipboard_{L"Clipboard"};
    testsupport::TempEnv env;
};

TEST_F(Win32ClipboardInput, TakesTheCopiedFilesThatExistBeforeAnImage) {
    const std::string a = file("a.png");
    const std::string named = file("K\xC3\xB6rvex \xE6\x97\xA5\xE6\x9C\xAC.png");  // Körvex 日本.png
    copy({{CF_HDROP, dropFiles({platform::win32::Wide(a), platform::win32::Wide(named), L"C:\\gone\\x.png"})},
          {CF_DIB, bitmap(40, 24, BI_RGB, "")}});
    utils::Result<std::vector<std::string>> paths = cli::ReadClipboardInput();
    ASSERT_TRUE(paths) << paths.error().message();
    EXPECT_EQ(*paths, (std::vector<std::string>{a, named}));
}

TEST_F(Win32ClipboardInput, KeepsTheCopiedBitmapAsAPNGInTheCache) {
    copy({{CF_DIB, bitmap(40, 24, BI_RGB, "")}});
    utils::Result<std::vector<std::string>> paths = cli::ReadClipboardInput();
    ASSERT_TRUE(paths) << paths.error().message();
    ASSERT_EQ(paths->size(), 1u);
    const fs::path saved = utils::FsPath(paths->front());
    EXPECT_EQ(saved.parent_path(), env.dataDir() / "cache" / "clipboard");
    EXPECT_EQ(saved.extension(), ".png");
    utils::Result<utils::ImageInfo> info = utils::ReadImageInfo(testsupport::ReadFile(saved));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->Width, 2);
    EXPECT_EQ(info->Height, 2);
}

TEST_F(Win32ClipboardInput, SaysWhatIsWrongWhenItHoldsNothingToUpload) {
    const std::wstring text = L"just text";
    std::string broken = bitmap(40, 24, BI_RGB, "");
    put32(broken, 4, 100000);  // wider than any clipboard image is taken
    struct Case {
        const char* what;
        std::vector<std::pair<UINT, std::string>> copied;
        std::string error;
    };
    for (const Case& c : {
             Case{"nothing", {}, "clipboard: holds no image and no files"},
             Case{"text",
                  {{CF_UNICODETEXT,
                    std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2)}},
                  "clipboard: holds no image and no files"},
             Case{"only files that are gone",
                  {{CF_HDROP, dropFiles({L"C:\\gone\\x.png"})}},
                  "clipboard: holds no image and no files"},
             Case{"a bitmap that cannot be read", {{CF_DIB, broken}}, "clipboard: invalid dib dimensions"},
         }) {
        copy(c.copied);
        utils::Result<std::vector<std::string>> paths = cli::ReadClipboardInput();
        ASSERT_FALSE(paths) << c.what;
        EXPECT_EQ(paths.error().message(), c.error) << c.what;
    }
}

}  // namespace
