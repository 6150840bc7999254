#include "app/site/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/utils/core/encoding.h"
#include "tests/site/site_fixture.h"

namespace site {
namespace {

using Fault = devsite::Server::Fault;
using Seen = devsite::Server::Seen;
using utils::Result;

// These paths pick which call gets a canned reply. They are not the literal URLs sent: a folder
// listing goes out as act=list&mod=folder&parent_id=0, with act first and a further parameter.
constexpr const char* kTreePath = "/api?mod=folder&act=tree";
constexpr const char* kFolderListPath = "/api?mod=folder&act=list";
constexpr const char* kFileListPath = "/api?mod=file&act=api-discuz-list";
constexpr const char* kSharePath = "/api?mod=file&act=share-links";
constexpr const char* kMaterializePath = "/api?mod=file&act=materialize-thumbs";
constexpr const char* kJobStatusPath = "/api?mod=file&act=materialize-thumbs-status";

// The demo account signed in against the simulator; replies the simulator would not give are canned.
class FilesTest : public sitetest::SignedInTest {
  protected:
    // Looks at one level only and returns a copy, so callers go deeper by passing the Children of
    // the node they got. If several nodes share a name, the first one wins.
    FolderNode folderNamed(const std::vector<FolderNode>& nodes, const std::string& name) {
        for (const FolderNode& n : nodes) {
            if (n.Name == name) return n;
        }
        // A fatal assertion can't be used in a function that returns a value, so a missing name is
        // recorded and the test runs on with a default node. Checks after that may then fail as a
        // consequence of this one.
        ADD_FAILURE() << "no folder " << name;
        return {};
    }

    // Collects a listing by asking for page 1, 2, 3 and so on until a page comes back empty. 45
    // files at 20 a page take four requests, giving 20, 20, 5 and 0 rows. The end is found by the
    // empty page, not by TotalPages, so this relies on the site answering a page past the end with
    // no rows.
    std::vector<FileItem> allFiles(int64_t folderID, const std::string& keyword = "") {
        std::vector<FileItem> out;
        for (int64_t page = 1;; ++page) {
            Result<FileListResult> r = ListFiles(*client, folderID, keyword, page);
            EXPECT_TRUE(r.has_value()) << r.error().message();
            // EXPECT_TRUE does not stop the function, so a failed result has to be caught here
            // before it is dereferenced. The rows gathered so far are returned.
            if (!r || r->Files.empty()) return out;
            out.insert(out.end(), r->Files.begin(), r->Files.end());
        }
    }
};

TEST_F(FilesTest, FolderTreeOfTheDemoLibraryIsNestedSeveralLevels) {
    Result<std::vector<FolderNode>> tree = FolderTree(*client);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    ASSERT_EQ(tree->size(), 3u);
    // Each lookup searches the children of the node found before it, so a wrong level in the tree
    // shows up as a missing name.
    const FolderNode main = folderNamed(*tree, "商品主图");
    const FolderNode spring = folderNamed(main.Children, "2024春季");
    const FolderNode dresses = folderNamed(spring.Children, "连衣裙");
    const FolderNode details = folderNamed(dresses.Children, "细节图");
    EXPECT_EQ(spring.ParentID, main.ID);
    EXPECT_EQ(details.ParentID, dresses.ID);
    EXPECT_TRUE(details.Children.empty());

    // Leaves carry no "children" member; inner nodes do.
    const utils::ordered_json json = ToJSON(dresses);
    EXPECT_EQ(json["children"][0]["folder_name"], "细节图");
    EXPECT_FALSE(json["children"][0].contains("children"));
    // An empty list is written as an empty array, not as null.
    EXPECT_EQ(utils::DumpJSON(ToJSON(std::vector<FolderNode>{})), "[]");

    // One request must bring the whole nested tree, with no further call per level.
    ASSERT_EQ(seenAction("tree").size(), 1u);
    EXPECT_EQ(seenAction("tree")[0].method, "GET");
    // The text is compared as sent, so parameter order matters: mod comes first here, while the
    // folder and file listings send act first.
    EXPECT_EQ(seenAction("tree")[0].query, "mod=folder&act=tree");
}

TEST_F(FilesTest, FolderTreeReadsEveryReplyShapeLoosely) {
    // One tree written unevenly on purpose: the parent uses id and folder_name with numbers, the
    // child uses folder_id and name with its numbers as text. Both must come out alike.
    const std::string nodes = R"([{"id":1,"folder_name":"a","parent_id":0,
                                   "children":[{"folder_id":"2","name":"b","parent_id":"1"}]}])";
    struct Case {
        std::string data;
        std::string want;  // the nodes as ToJSON writes them
    };
    // The normal form of the nodes above. A bare array and the wrappers tree, list and folders
    // must all lead to it.
    const std::string ab =
        R"([{"id":1,"folder_name":"a","parent_id":0,"children":[{"id":2,"folder_name":"b","parent_id":1}]}])";
    // A wrapper member that is not an array is passed over, so a text "list" still lets "folders"
    // be read, but an unknown key such as "other" is not searched. Numbers are cut toward zero
    // (1.9 gives 1, -4.5 gives -4), and text is read up to its first non-digit, so "12abc" gives
    // 12.
    for (const Case& c : {
             Case{nodes, ab},
             Case{R"({"tree":)" + nodes + "}", ab},
             Case{R"({"list":)" + nodes + "}", ab},
             Case{R"({"list":"x","folders":)" + nodes + "}", ab},
             Case{R"({"tree":{"id":1},"other":)" + nodes + "}", "[]"},
             Case{R"("folders")", "[]"},
             Case{"12", "[]"},
             Case{"null", "[]"},
             // A present "id" wins even when null; the second name is only a fallback.
             Case{R"([{"id":null,"folder_id":7}])", R"([{"id":0,"folder_name":"","parent_id":0}])"},
             Case{R"([{"folder_id":"7"}])", R"([{"id":7,"folder_name":"","parent_id":0}])"},
             Case{R"([{"id":"12abc","folder_name":null,"name":"n"}])",
                  R"([{"id":12,"folder_name":"","parent_id":0}])"},
             // Names sent as numbers read as the site's default number text.
             Case{R"([{"id":1,"folder_name":12}])", R"([{"id":1,"folder_name":"12","parent_id":0}])"},
             Case{R"([{"id":1,"folder_name":1500000}])",
                  R"([{"id":1,"folder_name":"1.5e+06","parent_id":0}])"},
             Case{R"([{"id":1.9,"name":true,"parent_id":-4.5}])",
                  R"([{"id":1,"folder_name":"true","parent_id":-4}])"},
             // Elements that are not objects stay in the list as empty nodes.
             Case{R"([5,"x",{"id":3,"children":"none"}])",
                  R"([{"id":0,"folder_name":"","parent_id":0},{"id":0,"folder_name":"","parent_id":0},)"
                  R"({"id":3,"folder_name":"","parent_id":0}])"},
         }) {
        answerData(kTreePath, c.data);
        Result<std::vector<FolderNode>> tree = FolderTree(*client);
        // Replies with no usable list, such as 12 or null, still count as success and give an
        // empty tree, so callers can't tell them from a library without folders.
        ASSERT_TRUE(tree.has_value()) << c.data << ": " << tree.error().message();
        // Comparing the dumped text checks ids, names, parents, nesting and order in one step. It
        // also shows that "children":"none" leaves no children member behind.
        EXPECT_EQ(utils::DumpJSON(ToJSON(*tree)), c.want) << c.data;
    }
}

TEST_F(FilesTest, ListFoldersReadsOneLevel) {
    // Parent 0 stands for the top level, so this finds the same three roots that the tree call
    // gives.
    Result<std::vector<FolderNode>> roots = ListFolders(*client, 0);
    ASSERT_TRUE(roots.has_value()) << roots.error().message();
    EXPECT_EQ(roots->size(), 3u);
    const int64_t mainID = folderNamed(*roots, "商品主图").ID;

    Result<std::vector<FolderNode>> level = ListFolders(*client, mainID);
    ASSERT_TRUE(level.has_value()) << level.error().message();
    ASSERT_EQ(level->size(), 2u);
    EXPECT_EQ((*level)[0].Name, "2024春季");
    EXPECT_EQ((*level)[1].Name, "2024夏季");
    EXPECT_TRUE((*level)[0].Children.empty());  // one level only
    // The root listing above was logged under the same action, so the last entry is the one for
    // this call.
    EXPECT_EQ(seenAction("list").back().query, "act=list&mod=folder&parent_id=" + std::to_string(mainID));

    // Unlike FolderTree, this call does not accept a "list" wrapper: the node is ignored and the
    // result is empty, not an error. The nodes have to be under "folders".
    answerData(kFolderListPath, R"({"list":[{"id":4}]})");
    EXPECT_TRUE(ListFolders(*client, 0).value().empty());
    // The nodes themselves are read by the same loose rules as in the tree: folder_id stands in
    // for id, and a numeric name becomes text.
    answerData(kFolderListPath, R"({"folders":[{"folder_id":"8","folder_name":9}]})");
    EXPECT_EQ(utils::DumpJSON(ToJSON(ListFolders(*client, 0).value())),
              R"([{"id":8,"folder_name":"9","parent_id":0}])");
    // The reply is read as an object: a bare list is the wrong kind.
    answerData(kFolderListPath, R"([{"id":4}])");
    Result<std::vector<FolderNode>> wrong = ListFolders(*client, 0);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message(), "json: cannot unmarshal array into value of type map");
}

TEST_F(FilesTest, ListFilesSendsThePageAndTrimmedKeyword) {
    struct Case {
        int64_t folder;
        std::string keyword;
        int64_t page;
        std::string query;
    };
    // Pages 0 and -3 both go out as 1. The keyword is trimmed and, if nothing remains, left out
    // altogether. The folder id is sent as given, even -2. Spaces become +, an ampersand becomes
    // %26, and Chinese text goes out as its percent-encoded UTF-8 bytes.
    for (const Case& c :
         {Case{0, "", 0, "act=api-discuz-list&folder_id=0&mod=file&page=1"},
          Case{1, "", -3, "act=api-discuz-list&folder_id=1&mod=file&page=1"},
          Case{1, "  cat ", 2, "act=api-discuz-list&folder_id=1&keyword=cat&mod=file&page=2"},
          Case{1, " \t ", 1, "act=api-discuz-list&folder_id=1&mod=file&page=1"},
          Case{6, "red dress&x", 1, "act=api-discuz-list&folder_id=6&keyword=red+dress%26x&mod=file&page=1"},
          Case{-2, "连衣裙", 1,
               "act=api-discuz-list&folder_id=-2&keyword=%E8%BF%9E%E8%A1%A3%E8%A3%99&mod=file&page=1"}}) {
        // Only the request matters here, so the result is dropped. Clearing the log for each case
        // lets the check below demand exactly one request.
        site->clearRequests();
        (void)ListFiles(*client, c.folder, c.keyword, c.page);
        const std::vector<Seen> sent = seenAction("api-discuz-list");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].query, c.query);
    }
}

TEST_F(FilesTest, ListFilesPagesAndSearchesTheDemoLibrary) {
    const int64_t mainID = folderNamed(FolderTree(*client).value(), "商品主图").ID;
    struct Case {
        std::string keyword;
        int64_t page;
        size_t rows;
        int64_t total, totalPages;
    };
    // 45 files at 20 a page make three pages of 20, 20 and 5. Page 4 is still a success with no
    // rows, and the totals stay at 45 and 3. A search without a match reports zero pages, not one.
    for (const Case& c : {Case{"", 1, 20, 45, 3}, Case{"", 3, 5, 45, 3}, Case{"", 4, 0, 45, 3},
                          Case{" RED ", 1, 9, 9, 1}, Case{"no-such-name", 1, 0, 0, 0}}) {
        Result<FileListResult> r = ListFiles(*client, mainID, c.keyword, c.page);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->Files.size(), c.rows) << c.keyword << " page " << c.page;
        // The page comes back as asked even past the last one, so Page may be greater than
        // TotalPages.
        EXPECT_EQ(r->Page, c.page);
        EXPECT_EQ(r->Total, c.total);
        EXPECT_EQ(r->TotalPages, c.totalPages);
        EXPECT_EQ(r->PageSize, 20);
        EXPECT_EQ(r->FolderID, mainID);
        for (const FileItem& f : r->Files) {
            // The simulator sends the row's numbers as text, as the site's list does.
            EXPECT_EQ(f.FolderID, mainID);
            EXPECT_GT(f.FileSizeBytes, 0);
            EXPECT_TRUE(f.IsImage);
            EXPECT_FALSE(f.FileID.empty());
            EXPECT_TRUE(f.DirectLink.starts_with(site->baseURL()));
            if (!c.keyword.empty()) {
                // The keyword is sent as " RED " but the names hold "red", so this shows that the
                // search ignores case and that the padding is gone. The keyword without a match
                // has no rows and never gets here.
                EXPECT_NE(f.FileName.find("red"), std::string::npos);
            }
        }
    }
    // A file that is not an image reads as one.
    const std::vector<FileItem> root = allFiles(0);
    auto pdf = std::ranges::find(root, std::string("营业执照.pdf"), &FileItem::FileName);
    // This has to be fatal, because the iterator is dereferenced just below.
    ASSERT_NE(pdf, root.end());
    EXPECT_FALSE(pdf->IsImage);
    EXPECT_EQ(pdf->FileType, "pdf");
}

TEST_F(FilesTest, ListFilesReadsRowsLoosely) {
    // The rows mix numbers, text, booleans and unknown members, and the last two are not objects
    // at all. The paging numbers arrive as text, as a fraction and as a plain integer.
    answerData(kFileListPath, R"({"fl":[
        {"file_id":12345,"folder_id":"7","file_name_all":"a.jpg","file_size_bytes":"2048","is_image":"TRUE",
         "thumbs_ready":true,"file_size_txt":"2 KB","storage_type":"r2","unknown":[1]},
        {"file_id":"x","is_image":"yes","file_size_bytes":"12abc","thumbs_ready":"1"},
        {"is_image":1.5,"folder_id":2.9},
        "not a row",
        null],
        "page":"2","total":"41","page_size":20.0,"total_pages":3,"folder_id":"7"})");
    Result<FileListResult> r = ListFiles(*client, 7, "", 2);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // Rows that are not objects keep their place as default items, so five rows in give five items
    // out.
    ASSERT_EQ(r->Files.size(), 5u);
    const FileItem& a = r->Files[0];
    EXPECT_EQ(a.FileID, "12345");
    EXPECT_EQ(a.FolderID, 7);
    EXPECT_EQ(a.FileSizeBytes, 2048);
    EXPECT_TRUE(a.IsImage);
    EXPECT_EQ(a.ThumbsReady, 0);  // a boolean is not a loose integer
    EXPECT_EQ(a.FileSizeTxt, "2 KB");
    // Only some spellings count as true: "TRUE" does whatever its case, and so does the nonzero
    // number 1.5, but "yes" does not.
    EXPECT_FALSE(r->Files[1].IsImage);
    EXPECT_EQ(r->Files[1].FileSizeBytes, 12);
    EXPECT_EQ(r->Files[1].ThumbsReady, 1);
    EXPECT_TRUE(r->Files[2].IsImage);
    EXPECT_EQ(r->Files[2].FolderID, 2);
    // Comparing the dumps with that of a default item covers each written field at once.
    for (size_t i : {3u, 4u})
        EXPECT_EQ(utils::DumpJSON(ToJSON(r->Files[i])), utils::DumpJSON(ToJSON(FileItem{})));
    EXPECT_EQ(r->Page, 2);
    EXPECT_EQ(r->Total, 41);
    EXPECT_EQ(r->PageSize, 20);
    EXPECT_EQ(r->TotalPages, 3);
}

TEST_F(FilesTest, ListFilesReportsTheAskedPageAndAnEmptyListWhenTheReplyLacksThem) {
    struct Case {
        std::string data;
        int64_t askedPage;
        int64_t wantPage;
    };
    // A page that is missing, zero or unreadable is replaced by the page that was asked for, after
    // raising it to at least 1. So asking for -3 reports 1, and asking for 4 with "page":"x"
    // reports 4. A file list that is text or an object reads as empty.
    for (const Case& c : {Case{R"({"total":0})", 0, 1}, Case{R"({"total":0})", -3, 1},
                          Case{R"({"page":0,"fl":"none"})", 4, 4}, Case{R"({"page":"x","fl":{}})", 4, 4},
                          Case{"null", 2, 2}}) {
        answerData(kFileListPath, c.data);
        Result<FileListResult> r = ListFiles(*client, 1, "", c.askedPage);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_EQ(r->Page, c.wantPage) << c.data;
        const utils::ordered_json json = ToJSON(*r);
        // The files member must be an array even when the reply was null, so readers of the JSON
        // can loop over it without a null check.
        EXPECT_TRUE(json["files"].is_array()) << c.data;
        EXPECT_TRUE(json["files"].empty()) << c.data;
    }
    // A default result writes page 0, so the page fallback belongs to ListFiles and not to ToJSON.
    EXPECT_EQ(utils::DumpJSON(ToJSON(FileListResult{})),
              R"({"files":[],"page":0,"total":0,"page_size":0,"total_pages":0,"folder_id":0})");
}

TEST_F(FilesTest, RepliesOfTheWrongKindOrRefusalsFailUnchanged) {
    struct Case {
        std::string path;
        Fault fault;
        std::string want;
        // Empty when the failure carries no code, as with replies that can't be decoded.
        std::optional<int64_t> code;
    };
    // Wraps the data in a successful envelope, so the failure can only come from the kind of the
    // data inside it.
    const auto data = [](const std::string& d) {
        return R"({"success":true,"message":"ok","error_code":0,"data":)" + d + "}";
    };
    // The code comes from error_code when the reply has one: 404 is reported although the HTTP
    // status is 200. Without one the HTTP status serves, here 403, and an empty message is
    // replaced by "request failed".
    for (const Case& c : {
             Case{kFileListPath,
                  {.path = kFileListPath, .status = 200, .body = data("[1,2]")},
                  "json: cannot unmarshal array into value of type map",
                  std::nullopt},
             Case{kFileListPath,
                  {.path = kFileListPath, .status = 200, .body = data(R"("text")")},
                  "json: cannot unmarshal string into value of type map",
                  std::nullopt},
             Case{kFileListPath,
                  {.path = kFileListPath,
                  .status = 200,
                  .body = R"({"success":false,"message":"目录不存在","error_code":404})"},
                  "目录不存在",
                  404},
             Case{kFileListPath,
                  {.path = kFileListPath, .status = 403, .body = R"({"success":false,"message":""})"},
                  "request failed",
                  403},
             Case{kFileListPath,
                  {.path = kFileListPath, .kind = Fault::Kind::NotJson, .body = "maintenance"},
                  "invalid json: maintenance",
                  std::nullopt},
         }) {
        site->injectFault(c.fault);
        Result<FileListResult> r = ListFiles(*client, 1, "", 1);
        ASSERT_FALSE(r.has_value()) << c.want;
        EXPECT_EQ(r.error().message(), c.want);
        EXPECT_EQ(r.error().apiCode(), c.code) << c.want;
    }
    // A session the site no longer knows signs the client out.
    site->setUnauthorized(true);
    // This step comes last because the 401 reply drops the signed-in user from the client, which
    // would upset any case after it.
    Result<std::vector<FolderNode>> tree = FolderTree(*client);
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().apiCode(), 401);
    EXPECT_FALSE(client->UserSnapshot().second);
}

TEST_F(FilesTest, CreateAndRenameFoldersTrimmingNames) {
    const int64_t mainID = folderNamed(FolderTree(*client).value(), "商品主图").ID;
    // The returned id is used for the rename below and to recognise the folder when it is listed
    // again.
    Result<int64_t> id = CreateFolder(*client, "  2024秋季 ", mainID);
    ASSERT_TRUE(id.has_value()) << id.error().message();
    EXPECT_GT(*id, 0);
    const std::vector<Seen> created = seenAction("create");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].method, "POST");
    EXPECT_EQ(created[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(created[0].body,
              utils::EncodeForm({{"folder_name", "2024秋季"}, {"parent_id", std::to_string(mainID)}}));

    ASSERT_TRUE(RenameFolder(*client, *id, " 2024 秋 ").has_value());
    // Only the outer spaces go; the one inside "2024 秋" is part of the name and is kept.
    EXPECT_EQ(seenAction("update").back().body,
              utils::EncodeForm({{"folder_id", std::to_string(*id)}, {"folder_name", "2024 秋"}}));
    // Reading the folder back shows that the site stored the new name and that the rename kept
    // both the id and the parent.
    const FolderNode renamed = folderNamed(ListFolders(*client, mainID).value(), "2024 秋");
    EXPECT_EQ(renamed.ID, *id);
    EXPECT_EQ(renamed.ParentID, mainID);

    // The site judges names: an empty one is sent as it is and refused there.
    Result<int64_t> blank = CreateFolder(*client, "   ", 0);
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message(), "目录名称不能为空");
    EXPECT_EQ(seenAction("create").back().body, "folder_name=&parent_id=0");
    // Depends on the rename above: the name is taken under this parent only because the new folder
    // now bears it.
    EXPECT_EQ(CreateFolder(*client, "2024 秋", mainID).error().message(), "同名目录已存在");
    EXPECT_EQ(RenameFolder(*client, 999, "x").error().apiCode(), 404);
}

TEST_F(FilesTest, CreateFolderReadsEitherIdKey) {
    struct Case {
        std::string data;
        int64_t want;
    };
    // A present "id" wins even when it is null, so 43 is not used and the result is 0. A reply
    // without either key also succeeds with 0, so success alone does not prove that there is a
    // usable id.
    for (const Case& c :
         {Case{R"({"id":41})", 41}, Case{R"({"folder_id":"42"})", 42},
          Case{R"({"id":null,"folder_id":43})", 0}, Case{R"({"name":"x"})", 0}, Case{"null", 0}}) {
        answerData("/api?mod=folder&act=create", c.data);
        Result<int64_t> id = CreateFolder(*client, "x", 0);
        ASSERT_TRUE(id.has_value()) << c.data << ": " << id.error().message();
        EXPECT_EQ(*id, c.want) << c.data;
    }
}

TEST_F(FilesTest, RenameFileSendsTheIdUnchangedAndTheNameTrimmed) {
    const std::vector<FileItem> before = allFiles(0);
    ASSERT_FALSE(before.empty());
    const FileItem& target = before[0];
    ASSERT_TRUE(RenameFile(*client, target.FileID, "  新名字.png\n").has_value());
    EXPECT_EQ(seenAction("rename").back().body,
              utils::EncodeForm({{"file_id", target.FileID}, {"file_name", "新名字.png"}}));
    const std::vector<FileItem> after = allFiles(0);
    // The file is looked up by its id, since the name is what changed.
    EXPECT_EQ(std::ranges::find(after, target.FileID, &FileItem::FileID)->FileName, "新名字.png");

    // A leading space in the id is not removed, so the site looks for an id it does not have and
    // refuses. Names are trimmed, ids are not.
    Result<void> padded = RenameFile(*client, " " + target.FileID, "x.png");
    ASSERT_FALSE(padded.has_value());
    EXPECT_EQ(padded.error().message(), "文件不存在");
    EXPECT_EQ(seenAction("rename").back().body,
              utils::EncodeForm({{"file_id", " " + target.FileID}, {"file_name", "x.png"}}));
}

TEST_F(FilesTest, DeleteFilesUsesTheSingleOrBatchAction) {
    const int64_t mainID = folderNamed(FolderTree(*client).value(), "商品主图").ID;
    const std::vector<FileItem> files = allFiles(mainID);
    ASSERT_EQ(files.size(), 45u);

    site->clearRequests();
    // An empty list succeeds without any request, which is why the log is cleared just before.
    ASSERT_TRUE(DeleteFiles(*client, {}).has_value());
    EXPECT_TRUE(site->requests().empty());

    // One id goes to the delete action as file_id. Two or more go to batch-delete as a single
    // comma-joined file_ids value.
    ASSERT_TRUE(DeleteFiles(*client, {files[0].FileID}).has_value());
    ASSERT_EQ(seenAction("delete").size(), 1u);
    EXPECT_EQ(seenAction("delete")[0].body, "file_id=" + files[0].FileID);

    const std::vector<std::string> three{files[1].FileID, files[2].FileID, files[3].FileID};
    ASSERT_TRUE(DeleteFiles(*client, three).has_value());
    ASSERT_EQ(seenAction("batch-delete").size(), 1u);
    EXPECT_EQ(seenAction("batch-delete")[0].body,
              utils::EncodeForm({{"file_ids", three[0] + "," + three[1] + "," + three[2]}}));
    // 45 files less the one and the three deleted above leave 41.
    EXPECT_EQ(allFiles(mainID).size(), 41u);

    // Ids go out as given: the site decides about blanks and padding.
    site->clearRequests();
    // Two ids select the batch action even though one is empty. They are joined to " a," and
    // encoded as +a%2C.
    EXPECT_EQ(DeleteFiles(*client, {" a", ""}).error().message(), "文件不存在");
    EXPECT_EQ(seenAction("batch-delete")[0].body, "file_ids=+a%2C");
    // This file was already deleted above, so the site no longer knows its id.
    EXPECT_EQ(DeleteFiles(*client, {files[0].FileID}).error().apiCode(), 404);
}

TEST_F(FilesTest, BatchMoveSendsTheJoinedIdsEvenWhenThereAreNone) {
    const std::vector<FolderNode> tree = FolderTree(*client).value();
    const int64_t mainID = folderNamed(tree, "商品主图").ID;
    const int64_t summerID = folderNamed(folderNamed(tree, "商品主图").Children, "2024夏季").ID;
    const std::vector<FileItem> files = allFiles(mainID, "black");
    ASSERT_EQ(files.size(), 9u);

    ASSERT_TRUE(BatchMove(*client, {files[0].FileID, files[1].FileID}, summerID).has_value());
    EXPECT_EQ(seenAction("batch-move").back().body,
              utils::EncodeForm({{"file_ids", files[0].FileID + "," + files[1].FileID},
                                 {"folder_id", std::to_string(summerID)}}));
    const std::vector<FileItem> moved = allFiles(summerID);
    // The target folder held no files before, so the two moved ones are all it lists, and the
    // source drops from 45 to 43.
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[0].FolderID, summerID);
    EXPECT_EQ(allFiles(mainID).size(), 43u);

    // Differs from DeleteFiles: an empty list is still sent, and the refusal comes from the site.
    Result<void> none = BatchMove(*client, {}, summerID);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "请选择要移动的文件");
    EXPECT_EQ(seenAction("batch-move").back().body, "file_ids=&folder_id=" + std::to_string(summerID));
}

// In contrast to the loose listings, a member of the wrong type fails the whole reply here, and
// the error names the field.
TEST_F(FilesTest, ShareLinksAreDecodedStrictly) {
    const std::vector<FileItem> files = allFiles(0);
    auto logo = std::ranges::find(files, std::string("logo.png"), &FileItem::FileName);
    ASSERT_NE(logo, files.end());
    Result<ShareLinks> links = FetchShareLinks(*client, logo->FileID);
    ASSERT_TRUE(links.has_value()) << links.error().message();
    EXPECT_EQ(links->DirectLink, logo->DirectLink);
    EXPECT_EQ(links->MarkdownCode, "![logo.png](" + logo->DirectLink + ")");
    EXPECT_EQ(links->HTMLCode, "<img src=\"" + logo->DirectLink + "\" alt=\"logo.png\" />");
    EXPECT_EQ(links->PageURL, logo->FileViewURL);
    EXPECT_FALSE(links->ShortLink.empty());
    EXPECT_EQ(seenAction("share-links").back().query, "mod=file&act=share-links&file_id=" + logo->FileID);

    site->clearRequests();
    (void)FetchShareLinks(*client, "a b&c/é");
    EXPECT_EQ(seenAction("share-links").back().query, "mod=file&act=share-links&file_id=a+b%26c%2F%C3%A9");

    struct Case {
        std::string data;
        std::string want;  // "" = decodes
    };
    // Unknown members are skipped, and null decodes to empty links. A number or an array where
    // text belongs is an error, as is an array in place of the object.
    for (const Case& c :
         {Case{R"({"short_link":"s","DIRECT_LINK":"d","extra":5})", ""}, Case{"null", ""},
          Case{R"({"short_link":5})",
               "json: cannot unmarshal number into field site.ShareLinks.short_link of type string"},
          Case{R"({"direct_link":"d","page_url":["x"]})",
               "json: cannot unmarshal array into field site.ShareLinks.page_url of type string"},
          Case{R"(["s"])", "json: cannot unmarshal array into value of type site.ShareLinks"}}) {
        answerData(kSharePath, c.data);
        Result<ShareLinks> r = FetchShareLinks(*client, "f");
        if (c.want.empty()) {
            ASSERT_TRUE(r.has_value()) << c.data << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r.has_value()) << c.data;
            EXPECT_EQ(r.error().message(), c.want);
        }
    }
    answerData(kSharePath, R"({"short_link":"s","DIRECT_LINK":"d"})");
    const ShareLinks loose = FetchShareLinks(*client, "f").value();
    EXPECT_EQ(loose.ShortLink, "s");
    EXPECT_EQ(loose.DirectLink, "d");  // member names match without regard to case
    // A member the reply lacks stays empty and is not an error.
    EXPECT_EQ(loose.CompressedLink, "");
}

TEST_F(FilesTest, MaterializeThumbsSendsTrimmedNonBlankIdsInOrder) {
    struct Case {
        std::vector<std::string> ids;
        bool force;
        std::string body;
    };
    // Blank ids are dropped and the rest trimmed, but order and duplicates are kept: " f2 ", "f1",
    // "f2" goes out as f2, f1, f2. Each id repeats the key file_ids[], whose brackets are encoded
    // as %5B%5D, and force follows as 0 or 1.
    for (const Case& c :
         {Case{{" ", "", "f1"}, false, "file_ids%5B%5D=f1&force=0"},
          Case{{" f2 ", "f1", "f2"}, true, "file_ids%5B%5D=f2&file_ids%5B%5D=f1&file_ids%5B%5D=f2&force=1"},
          Case{{"a&b=c"}, false, "file_ids%5B%5D=a%26b%3Dc&force=0"}}) {
        site->clearRequests();
        (void)MaterializeThumbs(*client, c.ids, c.force);
        const std::vector<Seen> sent = seenAction("materialize-thumbs");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].contentType, "application/x-www-form-urlencoded");
        EXPECT_EQ(sent[0].body, c.body);
    }

    site->clearRequests();
    // A list of nothing but blanks is treated like an empty one, since no id is left after
    // trimming.
    for (const std::vector<std::string>& ids :
         {std::vector<std::string>{}, std::vector<std::string>{" ", "\t", ""}}) {
        Result<MaterializeJobResult> r = MaterializeThumbs(*client, ids, true);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "empty file ids");
    }
    Result<MaterializeJobResult> blank = MaterializeThumbsStatus(*client, "  ");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().message(), "empty job id");
    // The two thumbnail requests and the status query above were refused on the client's side,
    // before anything was sent.
    EXPECT_TRUE(site->requests().empty());
}

TEST_F(FilesTest, ThumbnailJobRepliesAreReadLoosely) {
    struct Case {
        std::string data;
        std::string want;
    };
    // The job id is taken from job_id, with id as the fallback, and a number such as 77 becomes
    // text. Counters accept text, 5.0 and "1x", which gives 1. A null reply gives an empty job,
    // not an error.
    for (const Case& c : {
             Case{R"({"id":"j9","status":"running","percent":"40"})",
                  R"({"job_id":"j9","status":"running","message":"","total":0,"done":0,"success":0,)"
                  R"("failed":0,"skipped":0,"percent":40})"},
             Case{R"({"job_id":77,"id":"ignored","status":"done","message":"ok","total":"5","done":5.0,)"
                  R"("success":"3","failed":1,"skipped":"1x","percent":100})",
                  R"({"job_id":"77","status":"done","message":"ok","total":5,"done":5,"success":3,)"
                  R"("failed":1,"skipped":1,"percent":100})"},
             Case{"null", R"({"job_id":"","status":"","message":"","total":0,"done":0,"success":0,)"
                          R"("failed":0,"skipped":0,"percent":0})"},
         }) {
        answerData(kMaterializePath, c.data);
        Result<MaterializeJobResult> r = MaterializeThumbs(*client, {"f1"}, false);
        ASSERT_TRUE(r.has_value()) << c.data << ": " << r.error().message();
        EXPECT_EQ(utils::DumpJSON(ToJSON(*r)), c.want);
    }
    // Loose reading stops at the outer kind: an array in place of the object is still refused.
    answerData(kMaterializePath, "[]");
    EXPECT_EQ(MaterializeThumbs(*client, {"f1"}, false).error().message(),
              "json: cannot unmarshal array into value of type map");

    // A status reply without a job id gets the asked (trimmed) one.
    site->clearRequests();
    answerData(kJobStatusPath, R"({"status":"running"})");
    Result<MaterializeJobResult> status = MaterializeThumbsStatus(*client, "  j 9 ");
    ASSERT_TRUE(status.has_value()) << status.error().message();
    EXPECT_EQ(status->JobID, "j 9");
    EXPECT_EQ(seenAction("materialize-thumbs-status")[0].query,
              "act=materialize-thumbs-status&job_id=j+9&mod=file");
    // An id in the reply takes precedence over the one asked for.
    answerData(kJobStatusPath, R"({"job_id":"other"})");
    EXPECT_EQ(MaterializeThumbsStatus(*client, "j9").value().JobID, "other");
}

TEST_F(FilesTest, ThumbnailJobOnTheSimulatorProgressesOverPolls) {
    const int64_t mainID = folderNamed(FolderTree(*client).value(), "商品主图").ID;
    std::vector<std::string> missing, ready;
    // Splits the files by whether their thumbnails are ready, because the job below needs some of
    // both kinds.
    for (const FileItem& f : allFiles(mainID))
        (f.ThumbsReady == 1 ? ready : missing).push_back(f.FileID);
    ASSERT_GE(missing.size(), 5u);
    ASSERT_FALSE(ready.empty());

    // Five files that need thumbnails and one that has them. With force off, the ready one counts
    // as skipped but still belongs to the total of six.
    const std::vector<std::string> ids{missing[0], missing[1], missing[2], missing[3], missing[4], ready[0]};
    Result<MaterializeJobResult> job = MaterializeThumbs(*client, ids, false);
    ASSERT_TRUE(job.has_value()) << job.error().message();
    EXPECT_FALSE(job->JobID.empty());
    EXPECT_EQ(job->Total, 6);
    EXPECT_EQ(job->Skipped, 1);
    std::vector<int64_t> percents;
    // Ten polls at most, so a job that never finishes fails the status check below and does not
    // hang the test.
    for (int polls = 0; polls < 10 && job->Status != "done"; ++polls) {
        job = MaterializeThumbsStatus(*client, job->JobID);
        ASSERT_TRUE(job.has_value()) << job.error().message();
        percents.push_back(job->Percent);
    }
    EXPECT_EQ(job->Status, "done");
    EXPECT_EQ(job->Success, 5);
    // Done includes the skipped file: five made and one skipped give six.
    EXPECT_EQ(job->Done, 6);
    // Two polls finish the job. Four of six files is 66 percent once the fraction is cut off, and
    // six of six is 100.
    EXPECT_EQ(percents, (std::vector<int64_t>{66, 100}));
    // A fresh listing shows that the result reached the files themselves and not just the job's
    // counters.
    for (const FileItem& f : allFiles(mainID)) {
        if (std::ranges::find(ids, f.FileID) != ids.end()) {
            EXPECT_EQ(f.ThumbsReady, 1) << f.FileName;
            EXPECT_FALSE(f.Thumbnail200.empty()) << f.FileName;
        }
    }
    EXPECT_EQ(MaterializeThumbsStatus(*client, "job_unknown").error().message(), "任务不存在");
}

}  // namespace
}  // namespace site
