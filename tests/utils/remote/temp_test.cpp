#include "app/utils/remote/temp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/utils/files/file_io.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"
#include "tests/utils/remote/image_server.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsys::kWindows;

class RemoteTemp : public ::testing::Test {
  protected:
    fs::path dir() const { return env.dataDir() / "cache" / "remote_url"; }

    testsupport::TempEnv env;
};

TEST_F(RemoteTemp, WritesPrivateFilesWithATimePrefixedName) {
    const Result<std::string> path = WriteRemoteTempFile("photo.php.png", "bytes");
    ASSERT_TRUE(path.has_value()) << path.error().message();
    const fs::path p = FsPath(*path);
    EXPECT_EQ(p.parent_path(), dir());
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(\d{19}_photo\.php\.png)"))) << p;
    EXPECT_EQ(testsupport::ReadFile(p), "bytes");
    if (!kWindows) {
        EXPECT_EQ(testsys::PosixModeOfLink(p), 0600u);
        EXPECT_EQ(testsys::PosixModeOfLink(dir()), 0700u);
    }
}

TEST_F(RemoteTemp, DerivesASafeBaseNameAndNeverOverwrites) {
    struct Case {
        std::string name;
        std::string suffix;
    };
    for (const Case& c : {Case{"", "_remote.jpg"}, Case{".", "_remote.jpg"}, Case{"/", "_remote.jpg"},
                          Case{"../../etc/x.png", "_x.png"}, Case{"a/b/", "_b"}}) {
        const Result<std::string> path = WriteRemoteTempFile(c.name, "x");
        ASSERT_TRUE(path.has_value()) << c.name << ": " << path.error().message();
        EXPECT_EQ(FsPath(*path).parent_path(), dir()) << c.name;
        EXPECT_TRUE(path->ends_with(c.suffix)) << c.name << " -> " << *path;
    }
    std::set<std::string> paths;
    for (int i = 0; i < 50; ++i)
        paths.insert(*WriteRemoteTempFile("same.png", std::to_string(i)));
    EXPECT_EQ(paths.size(), 50u);
}

TEST_F(RemoteTemp, ShortensNamesTooLongForTheFileSystem) {
    std::string stem;
    for (int i = 0; i < 150; ++i)
        stem += "\xE5\x9B\xBE";  // 450 bytes of a CJK character
    const Result<std::string> path = WriteRemoteTempFile(stem + ".webp", "x");
    ASSERT_TRUE(path.has_value()) << path.error().message();
    const std::string name = PathText(FsPath(*path).filename());
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with("\xE5\x9B\xBE.webp")) << "cut between characters";
}

TEST_F(RemoteTemp, FailsWithoutAPerUserConfigurationFolder) {
    testsupport::ScopedEnv vars;
    for (const char* name :
         kWindows ? std::vector<const char*>{"APPDATA"} : std::vector<const char*>{"HOME", "XDG_CONFIG_HOME"})
        vars.set(name, std::nullopt);
    const Result<std::string> path = WriteRemoteTempFile("a.png", "x");
    ASSERT_FALSE(path.has_value());
    EXPECT_FALSE(path.error().message().empty());
}

TEST_F(RemoteTemp, CleanupDeletesOldFilesExceptThoseStillInUse) {
    ASSERT_TRUE(RemoteURLTempDir().has_value());
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    const auto make = [&](const std::string& name, bool aged) {
        testsupport::WriteFile(dir() / name, "x");
        if (aged) fs::last_write_time(dir() / name, old);
        return dir() / name;
    };
    make("1_old.png", true);
    make("2_young.png", false);
    const fs::path queued = make("3_queued.png", true);
    const fs::path uploading = make("4_uploading.png", true);
    fs::create_directory(dir() / "sub");
    make("sub/5_nested.png", true);
    // A link is left out on Windows: the C++ library cannot make one there (nor can Wine).
    if (!kWindows) fs::create_symlink(dir() / "2_young.png", dir() / "6_link.png");

    // The task store may spell a path differently from the directory listing.
    CleanupRemoteURLTemp(
        {queued.string(), (dir() / "sub" / ".." / "4_uploading.png").string(), "/no/such/file"});

    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir()))
        left.insert(e.path().lexically_relative(dir()).generic_string());
    std::set<std::string> kept = {"2_young.png", "3_queued.png", "4_uploading.png", "sub",
                                  "sub/5_nested.png"};
    if (!kWindows) kept.insert("6_link.png");
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::exists(uploading));
}

}  // namespace
}  // namespace utils
