#include "app/site/files.h"

#include <algorithm>
#include <map>

#include "app/utils/config/config.h"
#include "app/utils/core/encoding.h"
#include "app/utils/core/loose.h"

namespace site {
namespace {

// Generic payloads are read the way the site's own decoder fills a plain map: keys match exactly.
const utils::json* member(const utils::json& object, std::string_view key) {
    // The type test comes before the lookup, so a list, a string or null simply has no members and
    // callers need not check. The pointer returned points into `object` and is good only while
    // that value lives unchanged.
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The value of the first of the keys that is present, even when it is null.
const utils::json* firstPresent(const utils::json& object, std::initializer_list<std::string_view> keys) {
    // The order of the keys is their priority, and presence alone decides: with "id" and
    // "folder_id" asked for, {"id": null, "folder_id": 7} gives the null, not the 7.
    for (std::string_view key : keys) {
        if (const utils::json* v = member(object, key)) return v;
    }
    return nullptr;
}

// A null pointer means the member is absent and reads as 0, so callers cannot tell it from a 0
// that was sent. ListFiles relies on this when it fills in the page number.
int64_t looseInt(const utils::json* value) {
    return value ? utils::toInt64(*value) : 0;
}

bool looseBool(const utils::json* value) {
    return value ? utils::toBool(*value) : false;
}

// A payload read as a generic object: an object, or nothing at all.
utils::Status requireObject(const utils::json& data) {
    // Null passes because member() finds nothing in it, which leaves the defaults in place. A
    // list, string or number is refused here; without this check it would read as an empty record
    // instead of an error.
    if (data.is_object() || data.is_null()) return {};
    return utils::Fail("json: cannot unmarshal " + utils::JSONTypeName(data) + " into value of type map");
}

// Makes an owned copy, so the result does not depend on the caller's view staying alive.
std::string trimmed(std::string_view s) {
    return std::string(utils::trimSpace(s));
}

// The comma goes before each id but the first: "7" and "9" give "7,9", a single id stands alone,
// and an empty list gives an empty string.
std::string joinIDs(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ',';
        out += ids[i];
    }
    return out;
}

// For edits only the outcome counts. The body is not inspected, so a successful reply of any JSON
// type is accepted.
utils::Status discard(const utils::Result<utils::json>& reply) {
    if (!reply) return utils::Fail(reply.error());
    return {};
}

// Builds a node and then its whole subtree by recursion, as deep as the reply is nested. An
// element that is not an object still yields a default node, so the result has as many entries as
// the list that was sent.
FolderNode readNode(const utils::json& element) {
    FolderNode n;
    if (!element.is_object()) return n;
    n.ID = looseInt(firstPresent(element, {"id", "folder_id"}));
    // The priority is the reverse of the id's, with the longer key first: {"folder_name": "A",
    // "name": "B"} gives "A".
    n.Name = utils::looseText(firstPresent(element, {"folder_name", "name"}));
    n.ParentID = looseInt(member(element, "parent_id"));
    // A "children" member that is missing or not a list makes the node a leaf; it is not an error.
    if (const utils::json* children = member(element, "children"); children && children->is_array()) {
        for (const utils::json& child : *children)
            n.Children.push_back(readNode(child));
    }
    return n;
}

// Expects an array: both outside callers test is_array first, as readNode does for children before
// it recurses. Order is kept.
std::vector<FolderNode> readNodes(const utils::json& list) {
    std::vector<FolderNode> nodes;
    nodes.reserve(list.size());
    for (const utils::json& element : list)
        nodes.push_back(readNode(element));
    return nodes;
}

// The tree comes as a bare list or as an object holding it under one of three names.
const utils::json* treeList(const utils::json& data) {
    // Here a key counts only if it holds a list, so {"list": null, "folders": []} gives "folders";
    // firstPresent would have stopped at the null. The result points into `data`, which must
    // outlive its use.
    if (data.is_array()) return &data;
    for (std::string_view key : {"list", "folders", "tree"}) {
        if (const utils::json* v = member(data, key); v && v->is_array()) return v;
    }
    return nullptr;
}

FileItem readFile(const utils::json& row) {
    // Stands in for a row that is not an object, so that every lookup below finds nothing and the
    // row still yields an item. Both branches of the conditional are const lvalues, so `r` refers
    // to one of them and no row is copied.
    static const utils::json empty = utils::json::object();
    const utils::json& r = row.is_object() ? row : empty;
    const auto text = [&](std::string_view key) { return utils::looseText(member(r, key)); };
    FileItem f;
    f.FileID = text("file_id");
    f.FolderID = looseInt(member(r, "folder_id"));
    f.FileName = text("file_name_all");
    f.FileSizeTxt = text("file_size_txt");
    f.FileSizeBytes = looseInt(member(r, "file_size_bytes"));
    f.FileTime = text("file_time");
    f.ExternalLink = text("external_link");
    f.DirectLink = text("direct_link");
    f.ThumbURL = text("thumb_url");
    f.Thumbnail200 = text("thumbnail_link_200");
    f.Thumbnail800 = text("thumbnail_link_800");
    f.FileViewURL = text("file_view_url");
    f.IsImage = looseBool(member(r, "is_image"));
    f.FileType = text("file_type");
    f.StorageType = text("storage_type");
    f.ThumbsReady = looseInt(member(r, "thumbs_ready"));
    return f;
}

// Shared by starting a job and asking after one. It takes the whole Result so that a failed
// request passes through with its own error, and the reply is dereferenced only after that test.
utils::Result<MaterializeJobResult> readJob(const utils::Result<utils::json>& reply) {
    if (!reply) return utils::Fail(reply.error());
    if (utils::Status s = requireObject(*reply); !s) return utils::Fail(s.error());
    const utils::json& data = *reply;
    MaterializeJobResult j;
    j.JobID = utils::looseText(firstPresent(data, {"job_id", "id"}));
    j.Status = utils::looseText(member(data, "status"));
    j.Message = utils::looseText(member(data, "message"));
    j.Total = looseInt(member(data, "total"));
    j.Done = looseInt(member(data, "done"));
    j.Success = looseInt(member(data, "success"));
    j.Failed = looseInt(member(data, "failed"));
    j.Skipped = looseInt(member(data, "skipped"));
    j.Percent = looseInt(member(data, "percent"));
    return j;
}

// A form with a repeated key, which the map-based encoder cannot express. Keys stay in ascending
// byte order: "file_ids[]" sorts before "force".
std::string materializeForm(const std::vector<std::string>& ids, bool force) {
    // Each id ends with "&", which is why "force" has to come last to close the form. Ids "a" and
    // "b" with force set give file_ids[]=a&file_ids[]=b&force=1, brackets shown unescaped.
    std::string body;
    for (const std::string& id : ids)
        body += utils::QueryEscape("file_ids[]") + "=" + utils::QueryEscape(id) + "&";
    return body + "force=" + (force ? "1" : "0");
}

}  // namespace

utils::ordered_json ToJSON(const FolderNode& n) {
    utils::ordered_json out = {{"id", n.ID}, {"folder_name", n.Name}, {"parent_id", n.ParentID}};
    // Calls the vector overload, which calls back here for each child; the recursion ends at nodes
    // without children.
    if (!n.Children.empty()) out["children"] = ToJSON(n.Children);
    return out;
}

utils::ordered_json ToJSON(const std::vector<FolderNode>& nodes) {
    // Started explicitly as an array, because a default JSON value is null and an empty list has
    // to come out as [].
    utils::ordered_json out = utils::ordered_json::array();
    for (const FolderNode& n : nodes)
        out.push_back(ToJSON(n));
    return out;
}

utils::ordered_json ToJSON(const FileItem& f) {
    // The JSON library reads a list of pairs that all begin with a string as an object, and the
    // ordered variant keeps the keys as written here.
    return {{"file_id", f.FileID},
            {"folder_id", f.FolderID},
            {"file_name_all", f.FileName},
            {"file_size_txt", f.FileSizeTxt},
            {"file_size_bytes", f.FileSizeBytes},
            {"file_time", f.FileTime},
            {"external_link", f.ExternalLink},
            {"direct_link", f.DirectLink},
            {"thumb_url", f.ThumbURL},
            {"thumbnail_link_200", f.Thumbnail200},
            {"thumbnail_link_800", f.Thumbnail800},
            {"file_view_url", f.FileViewURL},
            {"is_image", f.IsImage},
            {"file_type", f.FileType},
            {"storage_type", f.StorageType},
            {"thumbs_ready", f.ThumbsReady}};
}

utils::ordered_json ToJSON(const FileListResult& r) {
    // An explicit array for the same reason as in the folder list. The rows are written under
    // "files" although ListFiles reads them from "fl".
    utils::ordered_json files = utils::ordered_json::array();
    for (const FileItem& f : r.Files)
        files.push_back(ToJSON(f));
    return {{"files", std::move(files)},
            {"page", r.Page},
            {"total", r.Total},
            {"page_size", r.PageSize},
            {"total_pages", r.TotalPages},
            {"folder_id", r.FolderID}};
}

utils::ordered_json ToJSON(const ShareLinks& s) {
    return {{"short_link", s.ShortLink},
            {"direct_link", s.DirectLink},
            {"external_link", s.ExternalLink},
            {"markdown_code", s.MarkdownCode},
            {"html_code", s.HTMLCode},
            {"thumbnail_link_200", s.Thumbnail200},
            {"thumbnail_link_800", s.Thumbnail800},
            {"page_url", s.PageURL},
            {"compressed_link", s.CompressedLink}};
}

utils::Status FromJSON(const utils::json& value, ShareLinks& s) {
    // The keys are the same as those in the ToJSON overload for ShareLinks, so a record written
    // there can be read back here. A key changed in one has to change in the other.
    return utils::Decoder(value, "site.ShareLinks")
        .field("short_link", s.ShortLink)
        .field("direct_link", s.DirectLink)
        .field("external_link", s.ExternalLink)
        .field("markdown_code", s.MarkdownCode)
        .field("html_code", s.HTMLCode)
        .field("thumbnail_link_200", s.Thumbnail200)
        .field("thumbnail_link_800", s.Thumbnail800)
        .field("page_url", s.PageURL)
        .field("compressed_link", s.CompressedLink)
        .status();
}

utils::ordered_json ToJSON(const MaterializeJobResult& j) {
    return {{"job_id", j.JobID},  {"status", j.Status},   {"message", j.Message},
            {"total", j.Total},   {"done", j.Done},       {"success", j.Success},
            {"failed", j.Failed}, {"skipped", j.Skipped}, {"percent", j.Percent}};
}

utils::Result<std::vector<FolderNode>> FolderTree(Client& c) {
    utils::Result<utils::json> r = c.GetJSON("/api?mod=folder&act=tree");
    if (!r) return utils::Fail(r.error());
    // There is no requireObject here because a bare list is a valid reply. `list` points into `r`,
    // so `r` has to stay alive until readNodes has copied the data out.
    const utils::json* list = treeList(*r);
    // A reply with no list in it counts as an empty tree, not as a failure.
    return list ? readNodes(*list) : std::vector<FolderNode>{};
}

utils::Result<std::vector<FolderNode>> ListFolders(Client& c, int64_t parentID) {
    utils::Result<utils::json> r = c.GetJSON(
        "/api?" +
        utils::EncodeForm({{"act", "list"}, {"mod", "folder"}, {"parent_id", std::to_string(parentID)}}));
    if (!r) return utils::Fail(r.error());
    // Unlike FolderTree, this call accepts no bare list: it would fail here as the wrong type.
    if (utils::Status s = requireObject(*r); !s) return utils::Fail(s.error());
    const utils::json* folders = member(*r, "folders");
    return folders && folders->is_array() ? readNodes(*folders) : std::vector<FolderNode>{};
}

utils::Result<FileListResult> ListFiles(Client& c, int64_t folderID, std::string_view keyword, int64_t page) {
    // Zero and negative pages become 1, and the same value serves below when the reply names no
    // page.
    const int64_t wanted = std::max<int64_t>(page, 1);
    std::map<std::string, std::string> fields{{"act", "api-discuz-list"},
                                              {"folder_id", std::to_string(folderID)},
                                              {"mod", "file"},
                                              {"page", std::to_string(wanted)}};
    // Text made only of blanks adds no key at all. The map sorts its keys, so "keyword" lands
    // between "folder_id" and "mod" although it is added last.
    if (std::string kw = trimmed(keyword); !kw.empty()) fields["keyword"] = std::move(kw);
    utils::Result<utils::json> r = c.GetJSON("/api?" + utils::EncodeForm(fields));
    if (!r) return utils::Fail(r.error());
    if (utils::Status s = requireObject(*r); !s) return utils::Fail(s.error());
    const utils::json& data = *r;
    FileListResult out;
    out.Page = looseInt(member(data, "page"));
    // An absent page and a page of 0 look alike here, and both are replaced by the page asked for:
    // a call with page -2 asks for 1 and then reports 1.
    if (out.Page == 0) out.Page = wanted;
    out.Total = looseInt(member(data, "total"));
    out.PageSize = looseInt(member(data, "page_size"));
    out.TotalPages = looseInt(member(data, "total_pages"));
    out.FolderID = looseInt(member(data, "folder_id"));
    // Without a "fl" list the files stay empty, while the totals read above are still returned.
    if (const utils::json* rows = member(data, "fl"); rows && rows->is_array()) {
        out.Files.reserve(rows->size());
        for (const utils::json& row : *rows)
            out.Files.push_back(readFile(row));
    }
    return out;
}

utils::Result<int64_t> CreateFolder(Client& c, std::string_view name, int64_t parentID) {
    utils::Result<utils::json> r =
        c.PostForm("/api?mod=folder&act=create",
                   {{"folder_name", trimmed(name)}, {"parent_id", std::to_string(parentID)}});
    if (!r) return utils::Fail(r.error());
    if (utils::Status s = requireObject(*r); !s) return utils::Fail(s.error());
    // With neither key present this is 0 and still a success. ensureChild in folders.cpp depends
    // on that: it takes 0 as "no id given" and lists the parent again.
    return looseInt(firstPresent(*r, {"id", "folder_id"}));
}

utils::Status RenameFile(Client& c, std::string_view fileID, std::string_view newName) {
    // Only the new name is trimmed; the file id goes out exactly as given.
    return discard(c.PostForm("/api?mod=file&act=rename",
                              {{"file_id", std::string(fileID)}, {"file_name", trimmed(newName)}}));
}

utils::Status RenameFolder(Client& c, int64_t folderID, std::string_view newName) {
    return discard(c.PostForm("/api?mod=folder&act=update",
                              {{"folder_id", std::to_string(folderID)}, {"folder_name", trimmed(newName)}}));
}

utils::Status DeleteFiles(Client& c, const std::vector<std::string>& fileIDs) {
    if (fileIDs.empty()) return {};
    // The two actions take different keys: "file_id" for a single id, "file_ids" with the ids
    // joined by commas for several.
    if (fileIDs.size() == 1)
        return discard(c.PostForm("/api?mod=file&act=delete", {{"file_id", fileIDs[0]}}));
    return discard(c.PostForm("/api?mod=file&act=batch-delete", {{"file_ids", joinIDs(fileIDs)}}));
}

utils::Status BatchMove(Client& c, const std::vector<std::string>& fileIDs, int64_t folderID) {
    // There is no separate action for one file here: a single id is sent as a list of one.
    return discard(c.PostForm("/api?mod=file&act=batch-move",
                              {{"file_ids", joinIDs(fileIDs)}, {"folder_id", std::to_string(folderID)}}));
}

utils::Result<ShareLinks> FetchShareLinks(Client& c, std::string_view fileID) {
    // The id is escaped by hand because this address is put together as text, not by EncodeForm.
    utils::Result<utils::json> r =
        c.GetJSON("/api?mod=file&act=share-links&file_id=" + utils::QueryEscape(fileID));
    if (!r) return utils::Fail(r.error());
    ShareLinks links;
    // The whole reply goes to the strict decoder, which judges its shape. On failure the local
    // record is dropped, so no half-filled links reach the caller.
    if (utils::Status s = FromJSON(*r, links); !s) return utils::Fail(s.error());
    return links;
}

utils::Result<MaterializeJobResult> MaterializeThumbs(Client& c, const std::vector<std::string>& fileIDs,
                                                      bool force) {
    std::vector<std::string> ids;
    for (const std::string& id : fileIDs) {
        // The test for emptiness has to follow the trimming, or an id of blanks would be sent: " a
        // ", " " and "b" leave "a" and "b".
        if (std::string t = trimmed(id); !t.empty()) ids.push_back(std::move(t));
    }
    if (ids.empty()) return utils::Fail("empty file ids");
    // The general POST with a caller-built body: the form has a repeated key.
    return readJob(c.PostMultipart("/api?mod=file&act=materialize-thumbs",
                                   "application/x-www-form-urlencoded", materializeForm(ids, force)));
}

utils::Result<MaterializeJobResult> MaterializeThumbsStatus(Client& c, std::string_view jobID) {
    // The trimmed id is used both for the request and as the fallback below, so the caller gets
    // back the id that was really asked about.
    const std::string id = trimmed(jobID);
    if (id.empty()) return utils::Fail("empty job id");
    utils::Result<MaterializeJobResult> job = readJob(c.GetJSON(
        "/api?" +
        utils::EncodeForm({{"act", "materialize-thumbs-status"}, {"job_id", id}, {"mod", "file"}})));
    // Callers can go on polling with the JobID of the result even if the reply left it out. `job`
    // is tested first because it holds a record only on success.
    if (job && job->JobID.empty()) job->JobID = id;
    return job;
}

}  // namespace site
