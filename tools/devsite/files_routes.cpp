// The remote library: the folder tree and one level of it, pages of files with keyword search, folder
// and file edits, share links and the edge-thumbnail jobs. Rows carry their numbers as text, the way
// the site's list endpoints do.

#include "app/utils/core/encoding.h"
#include "tools/devsite/library.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

// Empty pieces are skipped, so "a,,b," gives a and b, and an empty string gives no ids. With no
// comma left, min turns npos into the string's length, which takes the last piece and then ends
// the loop.
std::vector<std::string> splitIDs(const std::string& joined) {
    std::vector<std::string> ids;
    size_t start = 0;
    while (start <= joined.size()) {
        const size_t comma = std::min(joined.find(',', start), joined.size());
        if (comma > start) ids.push_back(joined.substr(start, comma - start));
        start = comma + 1;
    }
    return ids;
}

// Every value of a repeated form key ("file_ids[]"), in order; the shared parser keeps only the first.
std::vector<std::string> repeatedField(std::string_view body, std::string_view name) {
    std::vector<std::string> values;
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        // The rest is cut off before the key is compared, so the continue below still moves on to
        // the next pair.
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        const size_t eq = pair.find('=');
        // The key is unescaped before the comparison because browsers and HTTP libraries commonly
        // send the brackets encoded: file_ids%5B%5D=a and file_ids[]=a both count.
        if (QueryUnescape(pair.substr(0, eq)) != name) continue;
        values.push_back(eq == std::string_view::npos ? "" : QueryUnescape(pair.substr(eq + 1)));
    }
    return values;
}

// File names go into the HTML snippet as text, never as markup.
std::string htmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Takes what follows the last dot and keeps its case: "a.tar.gz" gives "gz", and a name without a
// dot gives an empty string.
std::string extensionOf(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// Units step by 1024 and stop at MB: 1023 stays "1023 B", 48213 becomes "47.1 KB" and 2310442
// becomes "2.20 MB".
std::string sizeText(int64_t bytes) {
    char text[32];
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / (1024 * 1024));
    }
    return text;
}

// The addresses of one file. A link that does not apply stays an empty string, and the replies
// still carry its key.
struct Links {
    std::string direct, external, page, shortLink, thumb200, thumb800, compressed;
};

// Builds the links from the file's id, so renaming a file leaves them unchanged except for the
// extension on the direct link.
Links linksOf(const Call& call, const LibraryFile& f) {
    const std::string& base = call.site.baseURL;
    const std::string ext = extensionOf(f.name);
    Links l;
    l.direct = base + "/i/" + f.id + (ext.empty() ? "" : "." + ext);
    l.external = base + "/f/" + f.id;
    l.page = base + "/file/" + f.id;
    l.shortLink = base + "/s/" + f.id;
    // Thumbnail links appear only once a thumbnail job, or the seed data, has marked the file
    // ready. A client can therefore watch them go from empty to filled. The compressed link needs
    // only an image.
    if (f.image && f.thumbsReady) {
        l.thumb200 = base + "/thumb/200/" + f.id + ".webp";
        l.thumb800 = base + "/thumb/800/" + f.id + ".webp";
    }
    if (f.image) l.compressed = base + "/c/" + f.id + ".webp";
    return l;
}

// One file as the list endpoint shows it. The folder id, the byte size and thumbs_ready are text,
// but is_image is a number, so a client has to cope with both forms. thumb_url is set for every
// image, ready or not.
utils::json fileRow(const Call& call, const LibraryFile& f) {
    const Links l = linksOf(call, f);
    return {{"file_id", f.id},
            {"folder_id", std::to_string(f.folderID)},
            {"file_name_all", f.name},
            {"file_size_txt", sizeText(f.size)},
            {"file_size_bytes", std::to_string(f.size)},
            {"file_time", f.time},
            {"external_link", l.external},
            {"direct_link", l.direct},
            {"thumb_url", f.image ? call.site.baseURL + "/t/" + f.id : ""},
            {"thumbnail_link_200", l.thumb200},
            {"thumbnail_link_800", l.thumb800},
            {"file_view_url", l.page},
            {"is_image", f.image ? 1 : 0},
            {"file_type", extensionOf(f.name)},
            {"storage_type", f.storage},
            {"thumbs_ready", f.thumbsReady ? "1" : "0"}};
}

// Folder ids are numbers here, unlike the folder_id text in fileRow.
utils::json folderJSON(const LibraryFolder& f) {
    return {{"id", f.id}, {"folder_name", f.name}, {"parent_id", f.parentID}};
}

// Collects the folders under parentID and calls itself for each one, scanning the full list each
// time. The recursion ends because createFolder accepts only an existing parent and a rename does
// not touch parentID, so no cycle can form.
utils::json subtree(const std::vector<LibraryFolder>& all, int64_t parentID) {
    utils::json nodes = utils::json::array();
    for (const LibraryFolder& f : all) {
        if (f.parentID != parentID) continue;
        utils::json node = folderJSON(f);
        // A folder without children gets no "children" key at all, not an empty array.
        if (utils::json children = subtree(all, f.id); !children.empty())
            node["children"] = std::move(children);
        nodes.push_back(std::move(node));
    }
    return nodes;
}

// The message has two forms only, so a queued job and a running one read the same there. The
// status member tells them apart.
utils::json jobJSON(const ThumbJob& job) {
    const bool done = job.status == "done";
    return {{"job_id", job.id},
            {"status", job.status},
            {"message", done ? "缩略图生成完成" : "缩略图生成中"},
            {"total", job.total},
            {"done", job.done},
            {"success", job.success},
            {"failed", job.failed},
            {"skipped", job.skipped},
            {"percent", job.percent()}};
}

// Starts at 0, which stands for the root. The root has no folder record, so the reply is a list of
// top-level folders and not a single node.
void folderTree(Call& call) {
    ReplyOK(call, {{"tree", subtree(call.site.library.folders(OwnerOf(call)), 0)}});
}

void listFolders(Call& call) {
    const int64_t parent = ParseInt(Param(call.query, "parent_id"));
    auto folders = call.site.library.children(OwnerOf(call), parent);
    if (!folders) return ReplyError(call, folders.error());
    utils::json list = utils::json::array();
    for (const LibraryFolder& f : *folders)
        list.push_back(folderJSON(f));
    ReplyOK(call, {{"folders", std::move(list)}, {"parent_id", parent}});
}

// The reply's page number is the one the library used, which may differ from the request: a page
// of 0 or -3 comes back as 1.
void listFiles(Call& call) {
    const int64_t folder = ParseInt(Param(call.query, "folder_id"));
    auto page = call.site.library.files(OwnerOf(call), folder, Param(call.query, "keyword"),
                                        ParseInt(Param(call.query, "page"), 1));
    if (!page) return ReplyError(call, page.error());
    utils::json rows = utils::json::array();
    for (const LibraryFile& f : page->files)
        rows.push_back(fileRow(call, f));
    ReplyOK(call, {{"fl", std::move(rows)},
                   {"page", page->page},
                   {"total", page->total},
                   {"page_size", Library::kPageSize},
                   {"total_pages", page->totalPages},
                   {"folder_id", folder}});
}

void createFolder(Call& call) {
    auto id = call.site.library.createFolder(OwnerOf(call), Param(call.form, "folder_name"),
                                             ParseInt(Param(call.form, "parent_id")));
    if (!id) return ReplyError(call, id.error());
    ReplyOK(call, {{"id", *id}}, "创建成功");
}

void renameFolder(Call& call) {
    auto s = call.site.library.renameFolder(OwnerOf(call), ParseInt(Param(call.form, "folder_id")),
                                            Param(call.form, "folder_name"));
    if (!s) return ReplyError(call, s.error());
    ReplyOK(call, nullptr, "修改成功");
}

void renameFile(Call& call) {
    auto s = call.site.library.renameFile(OwnerOf(call), Param(call.form, "file_id"),
                                          Param(call.form, "file_name"));
    if (!s) return ReplyError(call, s.error());
    ReplyOK(call, nullptr, "修改成功");
}

// Uses the batch delete with a single id, so an unknown file is reported as not found.
void deleteFile(Call& call) {
    auto n = call.site.library.deleteFiles(OwnerOf(call), {Param(call.form, "file_id")});
    if (!n) return ReplyError(call, n.error());
    ReplyOK(call, {{"deleted", *n}}, "删除成功");
}

void batchDelete(Call& call) {
    const std::vector<std::string> ids = splitIDs(Param(call.form, "file_ids"));
    // Checked here because deleteFiles would answer an empty list with "not found". moveFiles
    // makes this check itself, so batchMove needs none. A value of "," counts as empty too, since
    // splitIDs skips the blanks.
    if (ids.empty()) return ReplyFail(call, kCodeBadRequest, "请选择要删除的文件");
    auto n = call.site.library.deleteFiles(OwnerOf(call), ids);
    if (!n) return ReplyError(call, n.error());
    ReplyOK(call, {{"deleted", *n}}, "删除成功");
}

void batchMove(Call& call) {
    // The -1 differs from the root's 0, so moveFiles has to find it as a folder, and files do not
    // slide into the root by way of it.
    auto n = call.site.library.moveFiles(OwnerOf(call), splitIDs(Param(call.form, "file_ids")),
                                         ParseInt(Param(call.form, "folder_id"), -1));
    if (!n) return ReplyError(call, n.error());
    ReplyOK(call, {{"moved", *n}}, "移动成功");
}

// Images are embedded through the direct link, and other files become an ordinary link to the
// external page. The choice rests on the stored image flag, not on the extension in the name.
void shareLinks(Call& call) {
    auto f = call.site.library.file(OwnerOf(call), Param(call.query, "file_id"));
    if (!f) return ReplyError(call, f.error());
    const Links l = linksOf(call, *f);
    const bool image = f->image;
    ReplyOK(call, {{"short_link", l.shortLink},
                   {"direct_link", l.direct},
                   {"external_link", l.external},
                   {"markdown_code",
                    image ? "![" + f->name + "](" + l.direct + ")" : "[" + f->name + "](" + l.external + ")"},
                   {"html_code", image ? "<img src=\"" + l.direct + "\" alt=\"" + htmlText(f->name) + "\" />"
                                       : "<a href=\"" + l.external + "\">" + htmlText(f->name) + "</a>"},
                   {"thumbnail_link_200", l.thumb200},
                   {"thumbnail_link_800", l.thumb800},
                   {"page_url", l.page},
                   {"compressed_link", l.compressed}});
}

// Only registers the job; the thumbnails are made later by the status polls. The ids are read from
// the raw body because call.form keeps just the first value of a repeated key. Only the exact text
// "1" counts as force.
void materialize(Call& call) {
    const bool force = Param(call.form, "force") == "1";
    auto job =
        call.site.library.startThumbJob(OwnerOf(call), repeatedField(call.req.body, "file_ids[]"), force);
    if (!job) return ReplyError(call, job.error());
    ReplyOK(call, jobJSON(*job));
}

// Although it is a GET, each call moves the job forward through pollThumbJob. A client that stops
// polling leaves the job where it is.
void materializeStatus(Call& call) {
    auto job = call.site.library.pollThumbJob(OwnerOf(call), Param(call.query, "job_id"));
    if (!job) return ReplyError(call, job.error());
    ReplyOK(call, jobJSON(*job));
}

}  // namespace

// All these routes share the path /api, so the mod and act pair tells them apart, together with
// the method. A new action needs a pair of its own.
void AddFilesRoutes(Router& router) {
    router.add({"GET", "/api", {{"mod", "folder"}, {"act", "tree"}}, true, folderTree});
    router.add({"GET", "/api", {{"mod", "folder"}, {"act", "list"}}, true, listFolders});
    router.add({"POST", "/api", {{"mod", "folder"}, {"act", "create"}}, true, createFolder});
    router.add({"POST", "/api", {{"mod", "folder"}, {"act", "update"}}, true, renameFolder});
    router.add({"GET", "/api", {{"mod", "file"}, {"act", "api-discuz-list"}}, true, listFiles});
    router.add({"POST", "/api", {{"mod", "file"}, {"act", "rename"}}, true, renameFile});
    router.add({"POST", "/api", {{"mod", "file"}, {"act", "delete"}}, true, deleteFile});
    router.add({"POST", "/api", {{"mod", "file"}, {"act", "batch-delete"}}, true, batchDelete});
    router.add({"POST", "/api", {{"mod", "file"}, {"act", "batch-move"}}, true, batchMove});
    router.add({"GET", "/api", {{"mod", "file"}, {"act", "share-links"}}, true, shareLinks});
    router.add({"POST", "/api", {{"mod", "file"}, {"act", "materialize-thumbs"}}, true, materialize});
    router.add(
        {"GET", "/api", {{"mod", "file"}, {"act", "materialize-thumbs-status"}}, true, materializeStatus});
}

}  // namespace devsite
