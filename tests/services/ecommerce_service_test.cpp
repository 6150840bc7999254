/*
 * Tests the service behind the image variants view against a simulated site, through the client
 * the base fixture provides. Calls with bad arguments must fail before a request is sent, which
 * the site's request list proves; valid ones change variants that later calls read back. Copying
 * text takes another path, through the shell, and works only after SetContext().
 */
#include "app/services/ecommerce/service.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/site/files.h"
#include "platform/headless/shell_impl.h"
#include "tests/services/service_fixture.h"

namespace ecommerce {
namespace {

class EcommerceServiceTest : public servicetest::ServiceTest {
  protected:
    // The base set-up provides the client and the site. One existing file supplies the image ID
    // for the tests, and the request this took is cleared so that they see only their own.
    void SetUp() override {
        ServiceTest::SetUp();
        service = std::make_unique<Service>(*client);
        utils::Result<site::FileListResult> files = site::ListFiles(*client, 1, "main-002", 1);
        ASSERT_TRUE(files.has_value() && !files->Files.empty());
        imageID = files->Files.front().FileID;
        site->clearRequests();
    }

    std::unique_ptr<Service> service;
    // Made for every test but not handed to the service here; a test that copies text calls
    // SetContext() itself.
    std::unique_ptr<platform::Shell> shell = platform::NewHeadlessShell();
    std::string imageID;
};

TEST_F(EcommerceServiceTest, CopyTextWritesTheTrimmedTextOnlyOnceTheShellIsSet) {
    servicetest::ShellTexts clipboard("shell:clipboard");
    // Before start-up nothing goes through the shell, and that is not a failure.
    EXPECT_TRUE(service->CopyText("https://cdn.example/v/1.jpg").has_value());
    EXPECT_TRUE(clipboard.take().empty());

    service->SetContext(shell.get());
    struct Case {
        const char* text;
        std::vector<std::string> written;
    };
    // Blanks, tabs and newlines are cut at both ends, while the text between is kept as it is,
    // Markdown and non-ASCII included. Blank text succeeds and writes nothing.
    for (const Case& c :
         {Case{"  https://cdn.example/v/1.jpg \n", {"https://cdn.example/v/1.jpg"}}, Case{"   ", {}},
          Case{"", {}},
          Case{"\t![主图](https://cdn.example/v/2.jpg)", {"![主图](https://cdn.example/v/2.jpg)"}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(service->CopyText(c.text).has_value());
        EXPECT_EQ(clipboard.take(), c.written);
    }
}

TEST_F(EcommerceServiceTest, ARefusedClipboardWriteIsAFailureNotACopy) {
    servicetest::ShellTexts clipboard("shell:clipboard");
    service->SetContext(shell.get());
    // The shell's error must reach the caller unchanged, and the refused text must not be recorded
    // as written.
    platform::headless::SetClipboardWriteError(*shell, "clipboard held by another program");

    utils::Status copied = service->CopyText(" https://cdn.example/v/1.jpg ");
    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error().message(), "clipboard held by another program");
    EXPECT_TRUE(clipboard.take().empty());
    // Blank text never reaches the clipboard, so it cannot fail.
    EXPECT_TRUE(service->CopyText("  ").has_value());
}

TEST_F(EcommerceServiceTest, GenerateWithoutAPresetMakesACustomVariant) {
    utils::Result<site::VariantGenerateResult> made = service->Generate(imageID, "", 800, 0, "");
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->PresetID, "custom");
    EXPECT_EQ(made->Width, 800);
    ASSERT_EQ(site->requests().size(), 1u);
    // The empty preset is sent as "custom". Height 0 and the empty last argument mean not given,
    // so they are left out of the body.
    EXPECT_EQ(site->requests()[0].body, "file_id=" + imageID + "&preset_id=custom&width=800");
}

TEST_F(EcommerceServiceTest, ArgumentRulesSendNothing) {
    // Success becomes "ok", so a call that is wrongly accepted shows up as a plain text mismatch.
    const auto message = [](const utils::Status& s) { return s ? std::string("ok") : s.error().message(); };
    EXPECT_EQ(message(service->Toggle(0, 1)), "id required");
    // The ID is valid here, so the rule for the second argument decides.
    EXPECT_EQ(message(service->Toggle(3, 5)), "enabled must be 0 or 1");
    EXPECT_EQ(message(service->BatchToggle({}, 1)), "ids required");
    EXPECT_EQ(message(service->Delete(-1)), "id required");
    EXPECT_EQ(message(service->BatchDelete({})), "ids required");
    // A single blank counts as missing, just like an empty ID.
    EXPECT_EQ(service->ListByFile(" ").error().message(), "file_id required");
    EXPECT_EQ(service->Generate("", "tm_main_800", 0, 0, "").error().message(), "file_id required");
    EXPECT_EQ(service->Regenerate(0).error().message(), "id required");
    EXPECT_EQ(service->TrafficStats(0, 7).error().message(), "id required");
    // Checked once at the end: none of the calls above may have reached the site.
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(EcommerceServiceTest, TheVariantsViewWorkflowRunsThroughTheService) {
    utils::Result<site::VariantPresetsResult> presets = service->Presets();
    ASSERT_TRUE(presets.has_value() && presets->Presets && !presets->Presets->empty());
    const std::string preset = presets->Presets->front().PresetID;
    // One variant takes its size from a preset, the other gives its own, so both ways of
    // generating run through the steps below.
    const int64_t first = service->Generate(imageID, preset, 0, 0, "").value().ID;
    const int64_t second = service->Generate(imageID, "", 640, 480, "contain").value().ID;

    // Two listings take both from queued through processing to ready.
    ASSERT_TRUE(service->ListByFile(imageID).has_value());
    // Only the second listing is examined, because the simulated site moves the variants on with
    // each one.
    utils::Result<site::VariantListResult> listed = service->ListByFile(imageID);
    ASSERT_TRUE(listed.has_value() && listed->Variants);
    ASSERT_EQ(listed->Variants->size(), 2u);
    for (const site::ImageVariant& v : *listed->Variants)
        EXPECT_EQ(v.Status, "ready") << v.ID;

    ASSERT_TRUE(service->BatchToggle({first, second}, 0).has_value());
    // Asks for variants that are ready and disabled; a total of 2 shows the batch reached both.
    utils::Result<site::VariantManageListResult> disabled = service->ManageList(1, 10, "", "ready", "0");
    ASSERT_TRUE(disabled.has_value() && disabled->List);
    EXPECT_EQ(disabled->Total, 2);
    // Leaves the first disabled and enables the second, so the traffic checks have one of each.
    ASSERT_TRUE(service->Toggle(second, 1).has_value());
    // A disabled variant serves nothing; an enabled one has traffic.
    EXPECT_EQ(service->TrafficStats(first, 30).value().PeriodTraffic, 0);
    EXPECT_GT(service->TrafficStats(second, 30).value().PeriodTraffic, 0);

    utils::Result<site::VariantGenerateResult> again = service->Regenerate(second);
    ASSERT_TRUE(again.has_value()) << again.error().message();
    // Regenerating sends a ready variant back to the start of its processing.
    EXPECT_EQ(again->Status, "queued");
    ASSERT_TRUE(service->Delete(first).has_value());
    // The second is still queued from the regeneration and can be deleted all the same.
    ASSERT_TRUE(service->BatchDelete({second}).has_value());
    utils::Result<site::VariantListResult> empty = service->ListByFile(imageID);
    // With everything deleted the list must still be present, only empty.
    ASSERT_TRUE(empty.has_value() && empty->Variants);
    EXPECT_TRUE(empty->Variants->empty());
}

}  // namespace
}  // namespace ecommerce
