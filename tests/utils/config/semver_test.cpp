#include "app/utils/config/semver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/utils/config/update_snooze.h"
#include "tests/support/temp_env.h"
#include "tests/system.h"

namespace utils {
namespace {

TEST(SemVer, ReadsVersionTextsTheWayTheSiteWritesThem) {
    struct Case {
        const char* text;
        std::optional<SemVer> want;
    };
    const Case cases[] = {
        {"v2.10.0", SemVer{2, 10, 0}},
        {"V1", SemVer{1, 0, 0}},
        {"vV3.1", SemVer{3, 1, 0}},
        {"1.2.3-beta.4", SemVer{1, 2, 3}},
        {"1.2.3+build.7", SemVer{1, 2, 3}},
        {"1..5", SemVer{1, 0, 5}},
        {"1.2.3.4", SemVer{1, 2, 3}},
        {" 2 . 3 . 4 ", SemVer{2, 3, 4}},
        {"+1.-2.3", SemVer{1, 0, 3}},
        {"1-rc.2", std::nullopt},
        {"x.1.0", std::nullopt},
        {"1.x.0", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {" v1.0.0", std::nullopt},  // the letter is only removed before trimming
        {".1.2", std::nullopt},
        {"+-1.0.0", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseSemVerTriple(c.text), c.want) << c.text;
    }
}

TEST(SemVer, ComparesTriplesAndTreatsNonVersionsAsEqual) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    for (const Case& c : {Case{"2.10.0", "2.9.9", 1}, Case{"1.2", "1.2.0", 0}, Case{"abc", "9.9.9", 0},
                          Case{"v3.0.0", "3.0.1", -1}, Case{"3.0.1", "3", 1}, Case{"", "1.0.0", 0}}) {
        EXPECT_EQ(CompareSemVer(c.a, c.b), c.want) << c.a << " vs " << c.b;
    }
}

int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(UpdateSnooze, CoversTheSnoozedVersionAndOlderOnesForSevenDays) {
    testsupport::TempEnv env;
    EXPECT_FALSE(IsUpdateSnoozed("3.0.0"));  // no file
    ASSERT_TRUE(SetUpdateSnoozeFor7Days(" 3.0.0 ").has_value());

    const std::string path = (env.dataDir() / "update_snooze.json").string();
    const std::string text = testsupport::ReadFile(path);
    const UpdateSnooze saved = LoadUpdateSnooze().value();
    EXPECT_EQ(text,
              R"({"snoozed_version":"3.0.0","snooze_until":)" + std::to_string(saved.SnoozeUntil) + "}");
    EXPECT_NEAR(static_cast<double>(saved.SnoozeUntil), static_cast<double>(now() + kSnoozeSeconds), 5);
    if (!testsys::kWindows) {
        EXPECT_EQ(testsys::PosixMode(path), 0600u);
        EXPECT_EQ(testsys::PosixMode(env.dataDir()), 0700u);
    }

    EXPECT_TRUE(IsUpdateSnoozed("3.0.0"));
    EXPECT_TRUE(IsUpdateSnoozed("2.9.9"));
    EXPECT_FALSE(IsUpdateSnoozed("3.0.1"));
}

TEST(UpdateSnooze, ExpiredEmptyAndBrokenSnoozes) {
    testsupport::TempEnv env;
    const std::string path = (env.dataDir() / "update_snooze.json").string();

    // An empty version is no version, which compares as equal to every release.
    ASSERT_TRUE(SetUpdateSnoozeFor7Days("").has_value());
    EXPECT_TRUE(IsUpdateSnoozed("9.9.9"));

    ASSERT_TRUE(SaveUpdateSnooze("3.0.0", now() - 1).has_value());
    EXPECT_FALSE(IsUpdateSnoozed("3.0.0"));
    ASSERT_TRUE(SaveUpdateSnooze("3.0.0", 0).has_value());
    EXPECT_FALSE(IsUpdateSnoozed("1.0.0"));

    for (const char* broken : {"{not json", R"({"snoozed_version":3,"snooze_until":1})", "[]"}) {
        testsupport::WriteFile(path, broken);
        EXPECT_FALSE(LoadUpdateSnooze().has_value()) << broken;
        EXPECT_FALSE(IsUpdateSnoozed("1.0.0")) << broken;
    }

    // A later snooze replaces the file whole.
    testsupport::WriteFile(path, std::string(300, ' ') + "{}");
    ASSERT_TRUE(SaveUpdateSnooze("4.0.0", now() + 60).has_value());
    EXPECT_EQ(LoadUpdateSnooze().value().SnoozedVersion, "4.0.0");
}

TEST(UpdateSnooze, ReportsWhyItCouldNotBeSaved) {
    testsupport::TempEnv env;
    // The data directory's place is taken by a file.
    std::filesystem::remove_all(env.dataDir());
    testsupport::WriteFile(env.dataDir(), "not a directory");
    utils::Status saved = SaveUpdateSnooze("3.0.0", now() + 60);
    ASSERT_FALSE(saved.has_value());
    EXPECT_NE(saved.error().message().find("Korvex"), std::string::npos) << saved.error().message();
}

}  // namespace
}  // namespace utils
