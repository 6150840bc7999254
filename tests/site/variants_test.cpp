#include "app/site/variants.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/site/files.h"
#include "app/utils/core/encoding.h"
#include "tests/site/site_fixture.h"
#include "tools/devsite/variants.h"

namespace site {
namespace {

using Seen = devsite::Server::Seen;
using sitetest::statusOf;

// These serve twice in the typed-reply test: they tell the simulator which request gets the canned
// data, and they select the client call that makes that request.
constexpr const char* kPresetsPath = "/api?mod=image&act=variant-presets";
constexpr const char* kListPath = "/api?mod=image&act=variant-list";
constexpr const char* kManagePath = "/api?mod=image&act=variant-manage-list";

// The demo account signed in against the simulator, with the id of one of its library images.
class VariantsTest : public sitetest::SignedInTest {
  protected:
    void SetUp() override {
        SignedInTest::SetUp();
        utils::Result<FileListResult> files = ListFiles(*client, 1, "main-001", 1);
        ASSERT_TRUE(files.has_value() && !files->Files.empty());
        imageID = files->Files.front().FileID;
        imageName = files->Files.front().FileName;
        // Sign-in and the file listing have already sent requests. Dropping them here lets a test
        // expect an empty log or take entry 0 as its own first call.
        site->clearRequests();
    }

    VariantGenerateResult generate(const std::string& preset, int64_t width = 0, int64_t height = 0) {
        // Width and height default to 0 and fit is blank, so a plain preset request carries none
        // of the three.
        utils::Result<VariantGenerateResult> made = VariantGenerate(
            *client, {.FileID = imageID, .PresetID = preset, .Width = width, .Height = height, .Fit = ""});
        EXPECT_TRUE(made.has_value()) << made.error().message();
        // A failed call is recorded without stopping the test, and the caller goes on with an
        // empty result whose ID matches no real variant.
        return made.value_or(VariantGenerateResult{});
    }

    // The variant as the file's listing shows it (each listing moves it on one step).
    ImageVariant listed(int64_t id) {
        utils::Result<VariantListResult> list = VariantList(*client, imageID);
        // An error exists only when the call itself failed. If the reply arrived without a list,
        // the message stays empty, because reading error() then would be invalid.
        EXPECT_TRUE(list.has_value() && list->Variants) << (list ? "" : list.error().message());
        if (list && list->Variants) {
            for (const ImageVariant& v : *list->Variants) {
                if (v.ID == id) return v;
            }
        }
        ADD_FAILURE() << "variant " << id << " not listed";
        return {};
    }

    std::string imageID, imageName;
};

TEST_F(VariantsTest, ArgumentRulesFailBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        // The calls return different result types, so statusOf reduces those that carry a value to
        // a plain status and one table can hold them all.
        std::function<utils::Status(Client&)> call;
        const char* message;
    };
    // Cases with two bad arguments pin the order of the checks: id 0 with enabled 2 reports the
    // id, and an empty batch with enabled 7 reports the ids. The blank file ids contain spaces or
    // a tab, so whitespace counts as missing.
    const std::vector<Case> cases = {
        {"list blank file", [&](Client& c) { return statusOf(VariantList(c, "  ")); }, "file_id required"},
        {"generate blank file",
         [&](Client& c) {
             return statusOf(
                 VariantGenerate(c, {.FileID = " \t", .PresetID = "x", .Width = 5, .Height = 0, .Fit = ""}));
         },
         "file_id required"},
        {"toggle id 0, enabled 2", [](Client& c) { return VariantToggle(c, 0, 2); }, "id required"},
        {"toggle enabled 2", [](Client& c) { return VariantToggle(c, 5, 2); }, "enabled must be 0 or 1"},
        {"toggle enabled -1", [](Client& c) { return VariantToggle(c, 5, -1); }, "enabled must be 0 or 1"},
        {"toggle negative id", [](Client& c) { return VariantToggle(c, -3, 1); }, "id required"},
        {"batch toggle empty", [](Client& c) { return VariantBatchToggle(c, {}, 7); }, "ids required"},
        {"batch toggle enabled 3", [](Client& c) { return VariantBatchToggle(c, {1}, 3); },
         "enabled must be 0 or 1"},
        {"delete id 0", [](Client& c) { return VariantDelete(c, 0); }, "id required"},
        {"batch delete empty", [](Client& c) { return VariantBatchDelete(c, {}); }, "ids required"},
        {"regenerate id -1", [&](Client& c) { return statusOf(VariantRegenerate(c, -1)); }, "id required"},
        {"traffic id 0", [&](Client& c) { return statusOf(FetchVariantTrafficStats(c, 0, 30)); },
         "id required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        utils::Status outcome = c.call(*client);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error().message(), c.message);
    }
    // Checked once after the loop, this covers every case: a refused argument must not cost a
    // request.
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(VariantsTest, ManageListFiltersAreNormalisedAndSentOnlyWhenMeaningful) {
    struct Case {
        int64_t page, pageSize;
        const char *keyword, *status, *enabled;
        const char* query;
    };
    // Pages below 1 become 1. Page sizes 1 and 50 are kept, while 0, 51 and 100 fall back to 20
    // rather than being clamped to the nearest limit. Text filters are trimmed and left out when
    // blank, and enabled is sent just for 0 or 1, so "true" and "2" vanish from the query.
    for (const Case& c : {
             Case{0, 100, "", "", "1", "act=variant-manage-list&enabled=1&mod=image&page=1&page_size=20"},
             Case{-2, 0, " ", "\t", "true", "act=variant-manage-list&mod=image&page=1&page_size=20"},
             Case{3, 50, "", "", "2", "act=variant-manage-list&mod=image&page=3&page_size=50"},
             Case{2, 1, " 主图 a&b ", " ready ", " 0 ",
                  "act=variant-manage-list&enabled=0&keyword=%E4%B8%BB%E5%9B%BE+a%26b&mod=image&page=2&page_"
                  "size=1&status=ready"},
             Case{1, 51, "", "", "", "act=variant-manage-list&mod=image&page=1&page_size=20"},
         }) {
        SCOPED_TRACE(c.query);
        // Without this the log would grow with each case, and the check for exactly one request
        // would fail from the second case on.
        site->clearRequests();
        utils::Result<VariantManageListResult> page =
            VariantManageList(*client, c.page, c.pageSize, c.keyword, c.status, c.enabled);
        ASSERT_TRUE(page.has_value()) << page.error().message();
        ASSERT_EQ(seenAction("variant-manage-list").size(), 1u);
        EXPECT_EQ(seenAction("variant-manage-list")[0].query, c.query);
    }
}

TEST_F(VariantsTest, GenerateSendsACustomSizeForABlankPreset) {
    // The file id and fit are padded to show that both are trimmed. The blank preset becomes
    // custom, and the zero height is left out of the body instead of being sent as height=0.
    utils::Result<VariantGenerateResult> made = VariantGenerate(
        *client,
        {.FileID = " " + imageID + " ", .PresetID = "  ", .Width = 1200, .Height = 0, .Fit = " cover "});
    ASSERT_TRUE(made.has_value()) << made.error().message();
    const std::vector<Seen> sent = seenAction("variant-generate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body, "file_id=" + imageID + "&fit=cover&preset_id=custom&width=1200");
    EXPECT_EQ(made->PresetID, "custom");
    EXPECT_EQ(made->Width, 1200);
    EXPECT_EQ(made->Status, "queued");
    EXPECT_GT(made->ID, 0);
    EXPECT_FALSE(made->TaskID.empty());

    // A preset sends neither size nor fit when none is given.
    site->clearRequests();
    generate("tm_main_800");
    EXPECT_EQ(seenAction("variant-generate")[0].body, "file_id=" + imageID + "&preset_id=tm_main_800");
}

TEST_F(VariantsTest, BatchOperationsSendTheIdsAsOneCompactJSONArray) {
    // Three variants are made but just a and c are changed below, so b shows that a batch leaves
    // other variants of the same image alone.
    const int64_t a = generate("tm_main_800").ID, b = generate("jd_main_800").ID,
                  c = generate("web_thumb_400").ID;
    ASSERT_TRUE(VariantBatchToggle(*client, {a, c}, 0).has_value());
    const std::string pair = "[" + std::to_string(a) + "," + std::to_string(c) + "]";
    // The JSON text is escaped as one form value, so its brackets and comma arrive as %5B, %5D and
    // %2C.
    EXPECT_EQ(seenAction("variant-batch-toggle")[0].body, "enabled=0&ids=" + utils::QueryEscape(pair));
    EXPECT_EQ(listed(a).Enabled, 0);
    EXPECT_EQ(listed(b).Enabled, 1);

    // The ids go in reverse order of creation here, and the body must keep the order given rather
    // than a sorted one.
    ASSERT_TRUE(VariantBatchDelete(*client, {c, a}).has_value());
    EXPECT_EQ(seenAction("variant-batch-delete")[0].body,
              "ids=" + utils::QueryEscape("[" + std::to_string(c) + "," + std::to_string(a) + "]"));
    utils::Result<VariantListResult> left = VariantList(*client, imageID);
    ASSERT_TRUE(left.has_value() && left->Variants);
    ASSERT_EQ(left->Variants->size(), 1u);
    EXPECT_EQ(left->Variants->front().ID, b);

    // The exact text for ids 7 and 9, whatever the site then makes of them.
    site->clearRequests();
    utils::Status gone = VariantBatchDelete(*client, {7, 9});
    // The body is checked before the outcome because the request is logged even though the site
    // refuses it.
    EXPECT_EQ(seenAction("variant-batch-delete")[0].body, "ids=%5B7%2C9%5D");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().apiCode(), 404);
}

TEST_F(VariantsTest, AVariantMovesFromQueuedToReadyOverSuccessivePolls) {
    const VariantGenerateResult made = generate("tm_main_800");
    EXPECT_EQ(made.Status, "queued");
    EXPECT_EQ(made.Bytes, 0);
    // Two listings take the variant from queued through processing to ready. An extra call to
    // listed between these checks would skip a state and break the expectations.
    const ImageVariant processing = listed(made.ID);
    EXPECT_EQ(processing.Status, "processing");
    const ImageVariant ready = listed(made.ID);
    EXPECT_EQ(ready.Status, "ready");
    EXPECT_GT(ready.Bytes, 0);
    EXPECT_EQ(ready.FileID, imageID);
    EXPECT_EQ(ready.Filename, imageName);
    EXPECT_EQ(ready.Width, 800);
    EXPECT_EQ(ready.Height, 800);
    EXPECT_EQ(ready.Enabled, 1);
    EXPECT_TRUE(ready.URL.starts_with(site->baseURL())) << ready.URL;
    // A third listing shows that ready is a resting state.
    EXPECT_EQ(listed(made.ID).Status, "ready");

    // Regenerating starts over with a new task.
    utils::Result<VariantGenerateResult> again = VariantRegenerate(*client, made.ID);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->Status, "queued");
    EXPECT_NE(again->TaskID, made.TaskID);
    // The variant keeps its id through regeneration, so the same lookup finds it, back at the
    // first step after queued.
    EXPECT_EQ(listed(made.ID).Status, "processing");
}

TEST_F(VariantsTest, AFailedGenerationCarriesTheSitesReason) {
    // This has to come before the generation it should affect. The second variant below is
    // expected to fail as well, with a custom size of 9000 by 100.
    site->variants().failNext(1);
    const int64_t failing = generate("jd_main_800").ID;
    const int64_t tooLarge = generate("", 9000, 100).ID;
    listed(failing);
    const ImageVariant failed = listed(failing);
    EXPECT_EQ(failed.Status, "failed");
    EXPECT_FALSE(failed.ErrorMessage.empty());
    EXPECT_EQ(failed.Bytes, 0);
    // Both variants belong to the same image, so the two listings made for the first one have
    // already carried this one to its end.
    const ImageVariant custom = listed(tooLarge);
    EXPECT_EQ(custom.Status, "failed");
    EXPECT_EQ(custom.PresetID, "custom");
}

TEST_F(VariantsTest, PresetsToggleTrafficAndTheManagementList) {
    utils::Result<VariantPresetsResult> presets = VariantPresets(*client);
    ASSERT_TRUE(presets.has_value()) << presets.error().message();
    ASSERT_TRUE(presets->Presets && presets->Groups);
    // Each grouped preset must name the group that holds it, and the group sizes must add up to
    // the length of the flat list.
    size_t grouped = 0;
    for (const VariantPresetGroup& g : *presets->Groups) {
        ASSERT_TRUE(g.Presets.has_value());
        for (const VariantPreset& p : *g.Presets)
            EXPECT_EQ(p.Group, g.Group);
        grouped += g.Presets->size();
    }
    EXPECT_EQ(grouped, presets->Presets->size());
    EXPECT_FALSE(presets->EngineLabel.empty());

    const int64_t id = generate(presets->Presets->front().PresetID).ID;
    // Two listings bring the new variant to ready before its traffic is asked for.
    listed(id);
    listed(id);
    utils::Result<VariantTrafficStats> traffic = FetchVariantTrafficStats(*client, id, 90);
    ASSERT_TRUE(traffic.has_value()) << traffic.error().message();
    // A request for 90 days goes out as 7, and the reply then has seven labels. The 30 asked for
    // further down is accepted and gives 30 entries.
    EXPECT_EQ(seenAction("variant-traffic-stats").back().query,
              "act=variant-traffic-stats&days=7&id=" + std::to_string(id) + "&mod=image");
    ASSERT_TRUE(traffic->Labels && traffic->Traffic);
    EXPECT_EQ(traffic->Labels->size(), 7u);
    EXPECT_GT(traffic->PeriodTraffic, 0);
    ASSERT_TRUE(FetchVariantTrafficStats(*client, id, 30).has_value());
    EXPECT_EQ(FetchVariantTrafficStats(*client, id, 30)->Traffic->size(), 30u);

    ASSERT_TRUE(VariantToggle(*client, id, 0).has_value());
    EXPECT_EQ(seenAction("variant-toggle").back().body, "enabled=0&id=" + std::to_string(id));
    // This test has made a single variant, so after switching it off the disabled filter must
    // count 1 and the enabled filter 0.
    utils::Result<VariantManageListResult> disabled = VariantManageList(*client, 1, 20, "", "", "0");
    ASSERT_TRUE(disabled.has_value() && disabled->List);
    ASSERT_EQ(disabled->Total, 1);
    EXPECT_EQ(disabled->List->front().ID, id);
    utils::Result<VariantManageListResult> enabled = VariantManageList(*client, 1, 20, "", "", "1");
    ASSERT_TRUE(enabled.has_value());
    EXPECT_EQ(enabled->Total, 0);

    ASSERT_TRUE(VariantDelete(*client, id).has_value());
    // The id is well formed, so the call passes the local checks and the 404 comes from the site,
    // which no longer knows the variant.
    utils::Status missing = VariantToggle(*client, id, 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().apiCode(), 404);
    EXPECT_EQ(missing.error().message(), "变体不存在");
}

TEST_F(VariantsTest, WronglyTypedRepliesFailAndAbsentListsStayAbsent) {
    struct Case {
        const char* path;
        const char* data;
        const char* mentions;
    };
    // Each reply has one value of the wrong JSON type, such as true or "1" where a number belongs.
    // No conversion is accepted, and the error text must contain the given fragment so that the
    // bad part can be found.
    for (const Case& c : {
             Case{kListPath, R"({"variants":[{"id":1,"enabled":true}]})", "enabled"},
             Case{kListPath, R"({"variants":[{"id":"1"}]})", "ImageVariant.id"},
             Case{kListPath, R"({"variants":[3]})", "number"},
             Case{kListPath, R"({"variants":{"id":1}})", "list"},
             Case{kManagePath, R"({"list":[],"total":"4"})", "total"},
             Case{kPresetsPath, R"({"groups":[{"group":"x","presets":[{"width":"800"}]}]})", "width"},
         }) {
        SCOPED_TRACE(c.data);
        answerData(c.path, c.data);
        utils::Status outcome;
        // Comparing as std::string compares the text. Two const char pointers would be compared by
        // address.
        const std::string path = c.path;
        if (path == kListPath) outcome = statusOf(VariantList(*client, imageID));
        if (path == kManagePath) outcome = statusOf(VariantManageList(*client, 1, 20, "", "", ""));
        if (path == kPresetsPath) outcome = statusOf(VariantPresets(*client));
        ASSERT_FALSE(outcome.has_value());
        EXPECT_NE(outcome.error().message().find(c.mentions), std::string::npos) << outcome.error().message();
    }

    // A missing list and an empty one stay distinct both in the result and when written back: the
    // first becomes null, the second an empty array.
    answerData(kListPath, R"({"file_id":"abc","engine":"vips"})");
    utils::Result<VariantListResult> bare = VariantList(*client, "abc");
    ASSERT_TRUE(bare.has_value()) << bare.error().message();
    EXPECT_FALSE(bare->Variants.has_value());
    EXPECT_TRUE(ToJSON(*bare).at("variants").is_null());
    answerData(kListPath, R"({"variants":[]})");
    utils::Result<VariantListResult> empty = VariantList(*client, "abc");
    ASSERT_TRUE(empty.has_value() && empty->Variants);
    EXPECT_EQ(ToJSON(*empty).at("variants"), utils::ordered_json::array());
}

TEST_F(VariantsTest, SiteRefusalsCarryTheSitesCodeAndMessage) {
    // A made-up but non-blank id gets past the local check, so the refusal has the site's own
    // code, unlike the argument errors tested earlier.
    utils::Result<VariantListResult> unknown = VariantList(*client, "no-such-file");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().apiCode(), 404);
    EXPECT_EQ(unknown.error().message(), "文件不存在");
    utils::Result<VariantGenerateResult> badPreset = VariantGenerate(
        *client, {.FileID = imageID, .PresetID = "no-such-preset", .Width = 0, .Height = 0, .Fit = ""});
    ASSERT_FALSE(badPreset.has_value());
    EXPECT_EQ(badPreset.error().apiCode(), 400);
}

}  // namespace
}  // namespace site
