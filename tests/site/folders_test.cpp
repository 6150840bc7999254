#include "app/site/folders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/site/files.h"
#include "tests/site/site_fixture.h"

namespace site {
namespace {

using Fault = devsite::Server::Fault;

constexpr const char* kFolderListPath = "/api?mod=folder&act=list";
constexpr const char* kFolderCreatePath = "/api?mod=folder&act=create";

// The demo account signed in against the simulator, with the request log counting folder calls.
class FolderChain : public sitetest::SignedInTest {
  protected:
    // "list" / "create" requests since the last clear, as "<act>:<parent_id or folder_name>".
    std::vector<std::string> folderCalls() {
        std::vector<std::string> out;
        for (const devsite::Server::Seen& s : site->requests()) {
            if (s.path != "/api") continue;
            if (s.query.find("act=list") != std::string::npos &&
                s.query.find("mod=folder") != std::string::npos)
                out.push_back("list:" + s.query.substr(s.query.find("parent_id=") + 10));
            if (s.query.find("act=create") != std::string::npos) {
                const size_t at = s.body.find("folder_name=");
                out.push_back("create:" + s.body.substr(at + 12, s.body.find('&', at) - at - 12));
            }
        }
        return out;
    }

    int64_t childID(int64_t parent, const std::string& name) {
        auto folders = ListFolders(*client, parent);
        EXPECT_TRUE(folders.has_value());
        for (const FolderNode& f : folders.value_or(std::vector<FolderNode>{})) {
            if (f.Name == name) return f.ID;
        }
        return 0;
    }
};

// Two files of Trip/x below one target folder: the target and Trip are listed once each, the missing
// folders created once, and the second file is answered from the cache.
TEST_F(FolderChain, CreatesMissingFoldersOnceAndAnswersRepeatsFromTheCache) {
    const int64_t target = childID(0, "详情页");
    ASSERT_NE(target, 0);
    site->clearRequests();

    FolderCache cache;
    utils::Result<int64_t> first = EnsureFolderPath(*client, target, "Trip/x", &cache);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    utils::Result<int64_t> second = EnsureFolderPath(*client, target, "Trip\\x", &cache);
    ASSERT_TRUE(second.has_value());
    const std::vector<std::string> calls = folderCalls();

    const int64_t trip = childID(target, "Trip");
    EXPECT_NE(trip, 0);
    EXPECT_EQ(*first, childID(trip, "x"));
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(calls, (std::vector<std::string>{"list:" + std::to_string(target), "create:Trip",
                                               "list:" + std::to_string(trip), "create:x"}));
}

TEST_F(FolderChain, ReusesExistingFoldersAndCleansSegments) {
    const int64_t main = childID(0, "商品主图");
    const int64_t spring = childID(main, "2024春季");
    ASSERT_NE(spring, 0);
    site->clearRequests();

    utils::Result<int64_t> got = EnsureFolderPath(*client, 0, " /商品主图/ . /../ 2024春季 //", nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, spring);
    EXPECT_EQ(folderCalls(), (std::vector<std::string>{"list:0", "list:" + std::to_string(main)}));

    for (const char* nothing : {"", "/", " . / .. ", "\\\\"}) {
        utils::Result<int64_t> same = EnsureFolderPath(*client, 42, nothing, nullptr);
        ASSERT_TRUE(same.has_value());
        EXPECT_EQ(*same, 42) << nothing;
    }
    EXPECT_EQ(folderCalls().size(), 2u);  // an empty path asks nothing
}

// The first listing misses a folder that exists (another client made it meanwhile): the site refuses
// the duplicate and the second listing finds it.
TEST_F(FolderChain, FindsAFolderMadeMeanwhileAfterTheSiteRefusesTheDuplicate) {
    const int64_t existing = childID(0, "店铺装修");
    site->injectFault({.path = kFolderListPath,
                       .count = 1,
                       .status = 200,
                       .body = R"({"success":true,"message":"ok","error_code":0,"data":{"folders":[]}})"});
    site->clearRequests();

    utils::Result<int64_t> got = EnsureFolderPath(*client, 0, "店铺装修", nullptr);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, existing);
    EXPECT_EQ(folderCalls(),
              (std::vector<std::string>{"list:0", "create:%E5%BA%97%E9%93%BA%E8%A3%85%E4%BF%AE", "list:0"}));
}

TEST_F(FolderChain, ReportsTheSitesRefusalAndListingFailures) {
    // The simulator refuses names over 100 bytes; the chain reports the site's own words.
    const std::string longName(120, 'n');
    utils::Result<int64_t> refused = EnsureFolderPath(*client, 0, "ok/" + longName, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().isAPI()) << refused.error().message();
    EXPECT_NE(childID(0, "ok"), 0);  // folders made before the failure stay

    // Created with id 0 and still missing afterwards: the fixed message naming the segment.
    site->injectFault({.path = kFolderCreatePath,
                       .count = 1,
                       .status = 200,
                       .body = R"({"success":true,"message":"ok","error_code":0,"data":{"id":0}})"});
    utils::Result<int64_t> noID = EnsureFolderPath(*client, 0, "ghost", nullptr);
    ASSERT_FALSE(noID.has_value());
    EXPECT_EQ(noID.error().message(), "创建目录失败：ghost");

    site->injectFault({.path = kFolderListPath, .count = 1, .status = 500, .body = "boom"});
    EXPECT_FALSE(EnsureFolderPath(*client, 0, "whatever", nullptr).has_value());
}

}  // namespace
}  // namespace site
