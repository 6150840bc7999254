#include "app/utils/files/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/utils/files/file_io.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace utils {
namespace {

namespace fs = std::filesystem;

class LocalPaths : public ::testing::Test {
  protected:
    // Creates the file (and its folders) below the temporary directory; returns its path.
    std::string touch(const std::string& rel, const std::string& bytes = "x") {
        testsupport::WriteFile(dir.path() / FsPath(rel), bytes);
        return at(rel);
    }
    // With this system's separators, as the expansion writes its paths.
    std::string at(const std::string& rel) const {
        return PathText((dir.path() / FsPath(rel)).make_preferred());
    }

    static std::vector<std::string> rels(const std::vector<LocalEntry>& entries) {
        std::vector<std::string> out;
        for (const LocalEntry& e : entries)
            out.push_back(e.RelPath);
        return out;
    }

    testsupport::TempDir dir;
};

std::string numbered(const std::string& prefix, int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03d", i);
    return prefix + buf + ".jpg";
}

TEST_F(LocalPaths, FolderKeepsThreeLevelsAndNamesTheSkippedDirectory) {
    touch("Trip/a.jpg");
    touch("Trip/x/b.jpg");
    touch("Trip/x/y/c.jpg");
    touch("Trip/x/y/z/d.jpg");

    const FolderExpansion got = ExpandFolderWithLimits(at("Trip"));
    EXPECT_EQ(rels(got.Entries), (std::vector<std::string>{"Trip/a.jpg", "Trip/x/b.jpg", "Trip/x/y/c.jpg"}));
    EXPECT_EQ(got.Entries[2].Path, at("Trip/x/y/c.jpg"));
    EXPECT_EQ(got.SkippedDirs, 1);
    EXPECT_FALSE(got.Truncated);

    const PathExpansion dropped = ExpandPathsForUpload({"  " + at("Trip") + "/  "});
    EXPECT_EQ(dropped.Entries, got.Entries);
    EXPECT_EQ(dropped.Note, "目录最多 3 层，已跳过更深层：z");
}

TEST_F(LocalPaths, FolderStopsAtOneHundredFilesInLexicalOrder) {
    for (int i = 149; i >= 0; --i)
        touch("Big/" + numbered("f", i));

    const FolderExpansion got = ExpandFolderWithLimits(at("Big"));
    ASSERT_EQ(got.Entries.size(), 100u);
    EXPECT_EQ(got.Entries.front().RelPath, "Big/f000.jpg");
    EXPECT_EQ(got.Entries.back().RelPath, "Big/f099.jpg");
    EXPECT_TRUE(got.Truncated);
    EXPECT_EQ(ExpandPathsForUpload({at("Big")}).Note, "单次最多上传 100 个文件，其余请再传一次");
}

TEST_F(LocalPaths, FoldersShareOneBudgetWhileLooseFilesAreUnlimited) {
    std::vector<std::string> loose;
    for (int i = 0; i < 80; ++i) {
        touch("One/" + numbered("a", i));
        touch("Two/" + numbered("b", i));
    }
    for (int i = 0; i < 300; ++i)
        loose.push_back(touch("loose/" + numbered("c", i)));

    const PathExpansion folders = ExpandPathsForUpload({at("One"), at("Two"), at("Three-missing")});
    ASSERT_EQ(folders.Entries.size(), 100u);
    EXPECT_EQ(folders.Entries[79].RelPath, "One/a079.jpg");
    EXPECT_EQ(folders.Entries[80].RelPath, "Two/b000.jpg");
    EXPECT_EQ(folders.Entries[99].RelPath, "Two/b019.jpg");
    EXPECT_EQ(folders.Note, "单次最多上传 100 个文件，其余请再传一次");

    const PathExpansion files = ExpandPathsForUpload(loose);
    EXPECT_EQ(files.Entries.size(), 300u);
    EXPECT_EQ(files.Entries[0], (LocalEntry{loose[0], ""}));
    EXPECT_EQ(files.Note, "");
}

TEST_F(LocalPaths, JunkHiddenAndToolFoldersStayOutOfFolders) {
    touch("Shop/a.jpg");
    for (const char* rel :
         {"Shop/.env", "Shop/Thumbs.db", "Shop/desktop.ini", "Shop/.DS_Store", "Shop/__MACOSX/b.jpg",
          "Shop/.git/c.jpg", "Shop/node_modules/d.jpg", "Shop/.svn/e.jpg"})
        touch(rel);
    touch("Shop/.hidden-dir/f.jpg");  // hidden folders are entered; only hidden files are skipped
    const std::string env = touch("drop/.env");
    const std::string thumbs = touch("drop/Thumbs.db");

    EXPECT_EQ(rels(ExpandFolderWithLimits(at("Shop")).Entries),
              (std::vector<std::string>{"Shop/.hidden-dir/f.jpg", "Shop/a.jpg"}));
    const PathExpansion dropped = ExpandPathsForUpload({env, thumbs});
    EXPECT_EQ(dropped.Entries, (std::vector<LocalEntry>{{env, ""}}));
    // A picked folder that is itself a tool folder, or a root, yields nothing.
    touch("repo/.git/x.jpg");
    EXPECT_TRUE(ExpandFolderWithLimits(at("repo/.git")).Entries.empty());
    EXPECT_TRUE(ExpandFolderWithLimits("/").Entries.empty());
    EXPECT_TRUE(ExpandFolderWithLimits(at("Shop/a.jpg")).Entries.empty());
}

TEST_F(LocalPaths, SpecialFilesAndLinkedFoldersAreNotTaken) {
    if (testsys::kWindows)
        GTEST_SKIP() << "FIFOs and symbolic links: Windows has no FIFOs, and neither the C++ library nor "
                        "Wine makes links there";
    touch("Mixed/a.jpg");
    touch("Elsewhere/b.jpg");
    ASSERT_TRUE(testsys::MakeFifo(at("Mixed/pipe.jpg")));
    fs::create_directory_symlink(dir.path() / "Mixed", dir.path() / "Mixed" / "loop");
    fs::create_symlink(dir.path() / "Elsewhere" / "b.jpg", dir.path() / "Mixed" / "link.jpg");

    EXPECT_EQ(rels(ExpandFolderWithLimits(at("Mixed")).Entries),
              (std::vector<std::string>{"Mixed/a.jpg", "Mixed/link.jpg"}));
    EXPECT_EQ(ExpandLocalPaths({at("Mixed")}),
              (std::vector<std::string>{at("Mixed/a.jpg"), at("Mixed/link.jpg")}));
}

// Linux names are case-sensitive: A.jpg and a.jpg are two files, while two spellings of one path are one.
TEST_F(LocalPaths, DuplicatesAreExactPathsAfterCleaning) {
    const std::string upper = touch("case/A.jpg");
    const std::string lower = touch("case/a.jpg");
    const PathExpansion got = ExpandPathsForUpload({upper, lower, at("case/./a.jpg"), at("case//A.jpg"), ""});
    EXPECT_EQ(got.Entries, (std::vector<LocalEntry>{{upper, ""}, {lower, ""}}));
    EXPECT_EQ(ExpandLocalPaths({at("case"), lower, upper}), (std::vector<std::string>{upper, lower}));
}

TEST_F(LocalPaths, FlatListWalksEveryLevelUpToTwoThousandFiles) {
    touch("Flat/1/2/3/4/deep.jpg");
    touch("Flat/.git/skip.jpg");
    touch("Flat/.hidden.jpg");
    touch("Flat/Thumbs.db");
    const std::string direct = touch("direct.png");
    EXPECT_EQ(ExpandLocalPaths({at("Flat"), direct, at("missing")}),
              (std::vector<std::string>{at("Flat/1/2/3/4/deep.jpg"), direct}));

    for (int i = 0; i < 2100; ++i)
        touch("Many/" + std::to_string(10000 + i) + ".jpg", "");
    const std::vector<std::string> many = ExpandLocalPaths({at("Many"), direct});
    ASSERT_EQ(many.size(), 2000u);
    EXPECT_EQ(many.front(), at("Many/10000.jpg"));
    EXPECT_EQ(many.back(), at("Many/11999.jpg"));
}

TEST(LocalPathRules, ExtensionRule) {
    struct Case {
        const char* path;
        std::vector<std::string> allowed;
        bool want;
    };
    const std::vector<std::string> list = {".PNG", " jpg ", ""};
    for (const Case& c :
         {Case{"/x/a.png", list, true}, Case{"/x/b.JPG", list, true}, Case{"/x/c.gif", list, false},
          Case{"/x/noext", list, false}, Case{"/x.d/noext", list, false}, Case{"/x/trailing.", {"*"}, false},
          Case{"/x/a.webp", {"*"}, true}, Case{"/x/noext", {"*"}, false}, Case{"/x/anything", {}, true},
          Case{"/x/a.png", {"", " "}, false}}) {
        EXPECT_EQ(extAllowed(c.path, c.allowed), c.want) << c.path;
    }
}

TEST(LocalPathRules, LimitNote) {
    struct Case {
        int64_t count;
        bool truncated;
        std::vector<std::string> names;
        const char* want;
    };
    for (const Case& c : {
             Case{0, false, {}, ""},
             Case{2, false, {}, "目录最多 3 层，已跳过更深层"},
             Case{0, false, {"z"}, "目录最多 3 层，已跳过更深层：z"},
             Case{6,
                  true,
                  {"a", "b", "c", "d", "e", "f"},
                  "目录最多 3 层，已跳过更深层：a、b、c、d、e。单次最多上传 100 个文件，其余请再传一次"},
             Case{0, true, {}, "单次最多上传 100 个文件，其余请再传一次"},
         }) {
        EXPECT_EQ(FormatDirUploadLimit(c.count, c.truncated, c.names), c.want);
    }
}

// A NUL cuts the name that the system sees short of the text that was checked ("notes.txt\0.png" would
// open notes.txt); Windows names hold no control character at all. No expansion takes such a path,
// and the check of handed-over paths names the first with its control characters made visible.
TEST_F(LocalPaths, PathsWithControlCharactersNameNoFile) {
    const std::string notes = touch("x/notes.txt", "plain text");
    touch("x/sub/a.png");
    const std::string nul = std::string(1, '\0');
    struct Case {
        std::string path;
        bool nameable;
        std::string shown;  // in the refusal
    };
    const std::vector<Case> cases = {
        {notes, true, ""},
        {notes + nul + ".png", false, notes + "\\x00.png"},
        {at("x") + nul, false, at("x") + "\\x00"},
        {nul, false, "\\x00"},
        {notes + "\x01.png", !testsys::kWindows, notes + "\\x01.png"},
        {notes + "\n.png", !testsys::kWindows, notes + "\\x0A.png"},
        {notes + "\x7f.png", true, ""},
    };
    for (const Case& c : cases) {
        const std::string label = c.shown.empty() ? c.path : c.shown;
        EXPECT_EQ(NameablePath(c.path), c.nameable) << label;
        const Status check = CheckNameablePaths({notes, c.path});
        EXPECT_EQ(static_cast<bool>(check), c.nameable) << label;
        if (!c.nameable) {
            EXPECT_EQ(check.error().message(), "路径含有控制字符，无法添加：" + c.shown);
            EXPECT_TRUE(ExpandPathsForUpload({c.path}).Entries.empty()) << label;
            EXPECT_TRUE(ExpandLocalPaths({c.path}).empty()) << label;
            EXPECT_TRUE(ExpandFolderWithLimits(c.path).Entries.empty()) << label;
        }
    }
}

TEST(LocalPathRules, NameAndPathHelpers) {
    EXPECT_EQ(cleanPathPart("  a/b\\c  "), "abc");
    EXPECT_EQ(cleanPathPart(".."), "");
    EXPECT_EQ(cleanPathPart(" . "), "");
    EXPECT_EQ(cleanPathPart(std::string(300, 'n')), std::string(255, 'n'));
    // 85 three-byte characters are 255 bytes; one more would be cut in its middle.
    std::string chinese;
    for (int i = 0; i < 86; ++i)
        chinese += "图";
    EXPECT_EQ(cleanPathPart(chinese), chinese.substr(0, 255));
    EXPECT_EQ(cleanPathPart("x" + chinese).size(), 253u);

    EXPECT_EQ(dirOfRel("\\Trip\\x\\b.jpg\\"), "Trip/x");
    EXPECT_EQ(dirOfRel("b.jpg"), "");
    EXPECT_EQ(dirDepth("/Trip//x\\y/"), 3);
    EXPECT_EQ(dirDepth(""), 0);
    EXPECT_TRUE(isJunkName(" Thumbs.DB "));
    EXPECT_FALSE(isJunkName("thumbs.db.jpg"));

    // Windows reads either slash as a separator, writes the backslash and keeps the drive; on POSIX a
    // backslash is part of a name.
    struct Case {
        const char* in;
        const char* posix;
        const char* windows;
    };
    for (const Case& c :
         {Case{"", ".", "."}, Case{"/", "/", "\\"}, Case{"a/b/../c/", "a/c", "a\\c"},
          Case{"/../x", "/x", "\\x"}, Case{"../../x", "../../x", "..\\..\\x"},
          Case{"//a//./b", "/a/b", "\\a\\b"}, Case{"//nas/photos/../x", "/nas/x", "\\\\nas\\photos\\x"},
          Case{"a\\b", "a\\b", "a\\b"}, Case{"C:\\x\\..\\y", "C:\\x\\..\\y", "C:\\y"},
          Case{"C:/a//b/", "C:/a/b", "C:\\a\\b"}, Case{"C:\\..", "C:\\..", "C:\\"}}) {
        const std::string want = testsys::kWindows ? c.windows : c.posix;
        const std::string in = c.in;
        EXPECT_EQ(CleanPath(in), want) << in;
    }
    for (const Case& c :
         {Case{"/x/a.jpg", "a.jpg", "a.jpg"}, Case{"a.jpg", "a.jpg", "a.jpg"}, Case{"/x/dir//", "dir", "dir"},
          Case{"/", "/", "/"}, Case{"C:\\x\\a.jpg", "C:\\x\\a.jpg", "a.jpg"},
          Case{"C:/x\\dir\\", "x\\dir\\", "dir"}}) {
        EXPECT_EQ(FileNameOf(c.in), testsys::kWindows ? c.windows : c.posix) << c.in;
    }
}

}  // namespace
}  // namespace utils
