#include "app/utils/config/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/utils/config/config.h"
#include "app/utils/config/datadir.h"
#include "tests/support/temp_env.h"

namespace utils {
namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

using IdName = std::pair<std::string, std::string>;

class ProfilesTest : public ::testing::Test {
  protected:
    void SetUp() override { LoadConfig(); }
    fs::path configFile() const { return env.configHome() / "Korvex" / "config" / "config.json"; }
    void store(const std::string& siteSection) {
        WriteFile(configFile(), R"({"site": )" + siteSection + "}");
    }
    void storeProfiles(const std::vector<std::string>& ids, const std::string& active) {
        json list = json::array();
        for (const std::string& id : ids)
            list.push_back({{"id", id}, {"name", "n-" + id}, {"base_url", "https://s"}});
        store(json({{"profiles", list}, {"active_profile_id", active}}).dump());
    }
    json site() const { return json::parse(ReadFile(configFile()))["site"]; }
    fs::path session(const std::string& id) const { return env.dataDir() / ("session_" + id + ".json"); }

    static std::vector<IdName> idNames(const std::vector<SiteProfile>& list) {
        std::vector<IdName> out;
        for (const SiteProfile& p : list) {
            EXPECT_EQ(p.BaseURL, DefaultSiteURL()) << p.ID;
            out.emplace_back(p.ID, p.Name);
        }
        return out;
    }

    testsupport::TempEnv env;
};

TEST_F(ProfilesTest, StoredEntriesAreCleanedOnReading) {
    struct Case {
        const char* site;
        std::vector<IdName> want;
    };
    const Case cases[] = {
        {R"({"profiles": [{"id": "a", "name": "A", "base_url": "u"}, {"id": " a ", "name": "B", "base_url": "u"}]})",
         {{"a", "A"}}},
        {R"({"profiles": [{"id": " ", "name": "gone", "base_url": "u"}, {"id": "b", "base_url": " https://b.test// "}]})",
         {{"b", "https://b.test"}}},
        {R"({"profiles": [{"id": "c", "name": "no address", "base_url": " / "}, {"id": "d", "name": " D ", "base_url": "u"}]})",
         {{"d", "D"}}},
        {R"({"profiles": [{"id": "default", "name": "本地", "base_url": "u"}]})", {{"default", ""}}},
        {R"({"profiles": [{"id": "default", "name": " Default Site ", "base_url": "u"}]})",
         {{"default", ""}}},
        {R"({"profiles": [{"id": "default", "name": "Work", "base_url": "u"}]})", {{"default", "Work"}}},
        {R"({"profiles": [1, "x", null, {"id": 5, "base_url": "u"}, {"id": "e", "name": 7, "base_url": "https://e/"}]})",
         {{"e", "https://e"}}},
        {R"({"profiles": [{"id": "", "base_url": "u"}]})", {{"default", ""}}},
        {R"({"profiles": {"id": "f", "base_url": "u"}})", {{"default", ""}}},
        {R"([{"id": "g", "base_url": "u"}])", {{"default", ""}}},
    };
    for (const Case& c : cases) {
        store(c.site);
        EXPECT_EQ(idNames(ListProfiles()), c.want) << c.site;
    }
}

TEST_F(ProfilesTest, ActiveProfileFallsBackToAnExistingOne) {
    struct Case {
        std::string site;
        const char* active;
    };
    const std::string two =
        R"({"profiles": [{"id": "default", "base_url": "u"}, {"id": "p2", "base_url": "u"}])";
    const Case cases[] = {{"{}", "default"},
                          {R"({"active_profile_id": "p9"})", "default"},
                          {two + "}", "default"},
                          {two + R"(, "active_profile_id": " p2 "})", "p2"},
                          {two + R"(, "active_profile_id": "gone"})", "default"},
                          {two + R"(, "active_profile_id": 2})", "default"}};
    for (const Case& c : cases) {
        store(c.site);
        EXPECT_EQ(ActiveProfileID(), c.active) << c.site;
        EXPECT_EQ(ActiveProfile().ID, c.active) << c.site;
    }
    // No "default" profile and no active id: the active profile and its session file still agree.
    storeProfiles({"p2", "p3"}, "");
    EXPECT_EQ(ActiveProfileID(), "p2");
    EXPECT_EQ(ActiveProfile().Name, "n-p2");
    EXPECT_EQ(fs::path(SessionFile()), session("p2"));
}

TEST_F(ProfilesTest, SavingWritesTheCleanedListAndAnExistingActiveId) {
    const std::vector<SiteProfile> list = {{"default", "本地", "https://s/"},
                                           {" p2 ", "", "https://two.test/"},
                                           {"p2", "dup", "https://s"},
                                           {"p3", "", ""}};
    ASSERT_TRUE(SaveProfiles(list, "nope"));
    EXPECT_EQ(site(), json::parse(R"({"active_profile_id": "default", "base_url": "https://s",
        "profiles": [{"base_url": "https://s", "id": "default", "name": "Default"},
                     {"base_url": "https://two.test", "id": "p2", "name": "https://two.test"}]})"));
    EXPECT_EQ(idNames(ListProfiles()), (std::vector<IdName>{{"default", ""}, {"p2", "https://two.test"}}));

    ASSERT_TRUE(SaveProfiles(ListProfiles(), "p2"));
    EXPECT_EQ(site()["active_profile_id"], "p2");
    EXPECT_EQ(site()["base_url"], DefaultSiteURL());

    const std::string before = ReadFile(configFile());
    const Status s = SaveProfiles({{"", "x", "u"}, {"p9", "x", " "}}, "p9");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "keep at least one site profile");
    EXPECT_EQ(ReadFile(configFile()), before);
}

TEST_F(ProfilesTest, AddedProfilesGetFreeIdsAndLeaveTheActiveOne) {
    struct Case {
        std::vector<std::string> stored;
        const char* id;
    };
    for (const Case& c : {Case{{}, "p2"}, Case{{"p2", "p3"}, "p3_1"}, Case{{"p3", "p3_1"}, "p3_2"},
                          Case{{"a", "p3", "p4"}, "p4_1"}}) {
        if (c.stored.empty())
            fs::remove(configFile());
        else
            storeProfiles(c.stored, c.stored.front());
        const Result<SiteProfile> added = AddProfile("  ", " https://new.test/ ");
        ASSERT_TRUE(added);
        EXPECT_EQ(added->ID, c.id);
        EXPECT_EQ(added->Name, "https://new.test");
        EXPECT_EQ(added->BaseURL, "https://new.test");
        EXPECT_EQ(ListProfiles().back().ID, c.id);
        EXPECT_EQ(ListProfiles().size(), std::max<size_t>(c.stored.size(), 1) + 1);
        EXPECT_EQ(ActiveProfileID(), c.stored.empty() ? "default" : c.stored.front());
    }
    EXPECT_EQ(AddProfile(" Shop ", "https://s")->Name, " Shop ");

    const std::string before = ReadFile(configFile());
    const Result<SiteProfile> none = AddProfile("x", " // ");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "site url is required");
    EXPECT_EQ(ReadFile(configFile()), before);
}

TEST_F(ProfilesTest, RemovingAndSwitchingProfiles) {
    Status s = RemoveProfile("default");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "keep at least one site profile");
    EXPECT_FALSE(fs::exists(configFile()));
    EXPECT_EQ(RemoveProfile("  ").error().message(), "invalid profile id");

    storeProfiles({"default", "p2", "p3", "a b", "a_b"}, "p2");
    for (const char* id : {"default", "p2", "p3", "a_b"})
        WriteFile(session(id), id);

    const std::string before = ReadFile(configFile());
    const Result<SiteProfile> missing = SwitchProfile("zzz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "profile not found");
    EXPECT_EQ(ReadFile(configFile()), before);

    ASSERT_TRUE(RemoveProfile(" p2 "));
    EXPECT_EQ(ActiveProfileID(), "default");
    EXPECT_FALSE(fs::exists(session("p2")));
    EXPECT_TRUE(fs::exists(session("p3")));
    EXPECT_TRUE(fs::exists(session("default")));

    // "a b" and "a_b" share one session file name; it stays while "a_b" is there.
    ASSERT_TRUE(RemoveProfile("a b"));
    EXPECT_TRUE(fs::exists(session("a_b")));
    ASSERT_TRUE(RemoveProfile("nobody"));
    EXPECT_EQ(idNames(ListProfiles()),
              (std::vector<IdName>{{"default", "n-default"}, {"p3", "n-p3"}, {"a_b", "n-a_b"}}));

    const Result<SiteProfile> switched = SwitchProfile(" p3 ");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->ID, "p3");
    EXPECT_EQ(switched->BaseURL, DefaultSiteURL());
    EXPECT_EQ(ActiveProfileID(), "p3");
    EXPECT_EQ(fs::path(SessionFile()), session("p3"));

    ASSERT_TRUE(RemoveProfile("p3"));
    EXPECT_EQ(ActiveProfileID(), "default");
    EXPECT_FALSE(fs::exists(session("p3")));
}

TEST_F(ProfilesTest, SessionFileNames) {
    struct Case {
        std::string id;
        const char* file;
    };
    for (const Case& c : {Case{"my site/1", "session_my_site_1.json"}, Case{"", "session_default.json"},
                          Case{" \t", "session_default.json"}, Case{" p2 ", "session_p2.json"},
                          Case{"a-b_C9", "session_a-b_C9.json"}, Case{"../../etc", "session_______etc.json"},
                          Case{"默认", "session___.json"}, Case{"x\xff\xfey", "session_x__y.json"},
                          Case{"tab\tend", "session_tab_end.json"}}) {
        EXPECT_EQ(fs::path(SessionFileForProfile(c.id)), env.dataDir() / c.file) << c.id;
    }
    EXPECT_EQ(fs::path(SessionFile()), env.dataDir() / "session_default.json");
}

}  // namespace
}  // namespace utils
