// Broken disks: a damaged task database is kept aside and replaced at start. (Full disks, which only
// Linux can make for a test, are in full_disk_test.cpp.)
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/store/store.h"
#include "tests/store/files_in.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using storetest::filesIn;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A real database of `rows` tasks with long paths, spread over many pages.
std::string databaseBytes(const fs::path& path, int rows) {
    {
        auto db = Store::Open(path.string());
        EXPECT_TRUE(db.has_value());
        for (int i = 0; i < rows && db; ++i)
            EXPECT_TRUE(db->AddTaskEx("/photos/" + std::string(3000, 'a' + i % 26) + std::to_string(i),
                                      "p.jpg", 0, "", "", "")
                            .has_value());
    }
    return ReadFile(path);
}

TEST(DamagedDatabase, IsKeptAsideUnderANewNameAndANewOneStarts) {
    testsupport::TempDir dir;
    const fs::path path = dir.path() / "client.db";
    const std::string sound = databaseBytes(dir.path() / "sound.db", 40);
    ASSERT_GT(sound.size(), 64u * 1024);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string garbage(8192, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 7919 % 251);
    // The schema's page, after the file header: SQLite cannot even list the tables.
    std::string overwritten = sound;
    overwritten.replace(100, 3996, std::string(3996, '\xA5'));
    const std::vector<Case> cases = {
        {"garbage", garbage},
        {"cut inside the header", sound.substr(0, 50)},
        {"cut to half", sound.substr(0, sound.size() / 2)},
        {"the schema page overwritten", overwritten},
        {"garbage again, the same second", garbage},
    };
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        auto db = Store::Open(path.string());
        ASSERT_TRUE(db.has_value()) << db.error().message();
        const std::string notice = db->DamageNotice();
        EXPECT_TRUE(notice.starts_with("任务数据库已损坏（")) << notice;

        // Kept whole beside the new one, and never over an earlier one.
        std::vector<std::string> aside;
        for (const std::string& name : filesIn(dir.path())) {
            if (name.starts_with("client.db.damaged-") && std::ranges::find(kept, name) == kept.end())
                aside.push_back(name);
        }
        ASSERT_EQ(aside.size(), 1u);
        kept.push_back(aside[0]);
        EXPECT_NE(notice.find(aside[0]), std::string::npos) << notice;
        EXPECT_TRUE(ReadFile(dir.path() / aside[0]) == c.bytes);

        // The new database works.
        auto id = db->AddTaskEx("/a.jpg", "a.jpg", 0, "", "", "");
        ASSERT_TRUE(id.has_value()) << id.error().message();
        EXPECT_EQ(db->ListTasks(0)->size(), 1u);
        ASSERT_TRUE(db->Close().has_value());
        fs::remove(path);
    }

    // A sound file and an empty one are opened as they are.
    for (const std::string& bytes : {sound, std::string()}) {
        WriteFile(path, bytes);
        auto db = Store::Open(path.string());
        ASSERT_TRUE(db.has_value());
        EXPECT_EQ(db->DamageNotice(), "");
        EXPECT_EQ(db->ListTasks(1000)->size(), bytes.empty() ? 0u : 40u);
    }
    EXPECT_EQ(kept.size(), cases.size());
}

}  // namespace
