/*
 * Holds each user's folders, files and thumbnail jobs in memory, on one shelf per user id. Public
 * methods lock the one mutex, get the shelf through shelfLocked, which creates it on first use and
 * fills it for the demo user, and hand back copies. Folder id 0 stands for the root and has no
 * record, so lookups treat it apart. Thumbnail jobs have no thread: startThumbJob queues the
 * files, and each pollThumbJob call does a share of the work.
 */
#include "tools/devsite/library.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "tools/devsite/accounts.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A name of nothing but blanks becomes empty, which is how the checks for empty names catch it.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

utils::Error notFound(std::string message) {
    return utils::Error::API(kCodeNotFound, std::move(message));
}

utils::Error badRequest(std::string message) {
    return utils::Error::API(kCodeBadRequest, std::move(message));
}

std::string newFileID() {
    return lower(RandomHex(5));
}

// Seed times run forward from a spring morning, one file every 37 minutes.
std::string seedTime(int index) {
    // Index 3 is 111 minutes, giving 2024-03-01 01:51, and index 40 is 1480 minutes, giving
    // 2024-03-02 00:40. The % 28 applies to the day count before 1 is added, so the day stays
    // within 1 to 28.
    const int minutes = index * 37;
    char text[32];
    std::snprintf(text, sizeof text, "2024-03-%02d %02d:%02d:00", 1 + minutes / (24 * 60) % 28,
                  minutes / 60 % 24, minutes % 60);
    return text;
}

// The case of the extension does not matter: "PHOTO.JPG" is an image. A name without a dot is not.
bool isImageName(const std::string& name) {
    static const std::set<std::string> kImages = {"jpg", "jpeg", "png", "gif", "webp", "bmp"};
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && kImages.contains(lower(name.substr(dot + 1)));
}

// Returns a pointer into the vector, or null. It holds only while mu_ is held and until the vector
// grows or shrinks.
const LibraryFolder* findFolder(const std::vector<LibraryFolder>& folders, int64_t id) {
    auto it = std::ranges::find(folders, id, &LibraryFolder::id);
    return it == folders.end() ? nullptr : &*it;
}

LibraryFile* findFile(std::vector<LibraryFile>& files, const std::string& id) {
    auto it = std::ranges::find(files, id, &LibraryFile::id);
    return it == files.end() ? nullptr : &*it;
}

// The comparison is exact, so names that differ in case may sit side by side. A rename passes its
// own id as except, so saving an unchanged name is no conflict; createFolder passes 0, the root's
// number.
bool siblingNamed(const std::vector<LibraryFolder>& folders, int64_t parentID, const std::string& name,
                  int64_t except) {
    return std::ranges::any_of(folders, [&](const LibraryFolder& f) {
        return f.parentID == parentID && f.name == name && f.id != except;
    });
}

utils::Status checkFolderName(const std::string& name) {
    if (name.empty()) return std::unexpected(badRequest("目录名称不能为空"));
    // size() counts bytes, so a Chinese character in UTF-8 uses up three.
    if (name.size() > Library::kMaxNameLength) return std::unexpected(badRequest("目录名称过长"));
    if (name.find_first_of("/\\") != std::string::npos)
        return std::unexpected(badRequest("目录名称包含非法字符"));
    return {};
}

// Takes the first waiting file and settles it. The caller must make sure that pending is not
// empty, since front() on an empty vector is undefined.
void makeThumb(ThumbJob& job, std::vector<LibraryFile>& files) {
    const std::string id = job.pending.front();
    job.pending.erase(job.pending.begin());
    LibraryFile* f = findFile(files, id);
    // The file may have been deleted since the job was queued. That counts as a failure, so done
    // still reaches total and the job can end.
    if (f == nullptr || f->broken) {
        ++job.failed;
    } else {
        f->thumbsReady = true;
        ++job.success;
    }
    ++job.done;
}

}  // namespace

void Library::reset() {
    std::lock_guard lock(mu_);
    shelves_.clear();
}

// The caller must already hold mu_, which a std::mutex does not allow to be locked twice by one
// thread. Seeding happens only when the shelf is new, so a demo user who deletes everything keeps
// an empty library until reset() drops the shelf.
Library::Shelf& Library::shelfLocked(const Owner& owner) {
    auto [it, added] = shelves_.try_emplace(owner.userID);
    if (added && owner.demo) seedDemo(it->second);
    return it->second;
}

// The third value is the parent's id, so folders 1, 4, 6 and 7 form a chain four levels deep.
void Library::seedDemo(Shelf& shelf) {
    const std::array<LibraryFolder, 9> folders{{{1, "商品主图", 0},
                                                {2, "详情页", 0},
                                                {3, "店铺装修", 0},
                                                {4, "2024春季", 1},
                                                {5, "2024夏季", 1},
                                                {6, "连衣裙", 4},
                                                {7, "细节图", 6},
                                                {8, "尺码表", 2},
                                                {9, "Banner", 3}}};
    shelf.folders.assign(folders.begin(), folders.end());
    // Must stay above the highest seeded id, which is 9, or a new folder would share an id with a
    // seeded one.
    shelf.nextFolderID = 10;

    int n = 0;
    // The running number n spreads the variety: every fourth file is "local" and images at even
    // positions have thumbnails. So logo.png (0) is ready, while main-001-red.jpg (3) is local and
    // not ready. Inserting a file shifts these traits for all that follow.
    const auto add = [&](int64_t folder, const std::string& name, int64_t size, bool broken = false) {
        LibraryFile f{.id = newFileID(),
                      .folderID = folder,
                      .name = name,
                      .size = size,
                      .time = seedTime(n),
                      .image = isImageName(name),
                      .storage = n % 4 == 3 ? "local" : "r2",
                      .thumbsReady = isImageName(name) && n % 2 == 0 && !broken,
                      .broken = broken};
        ++n;
        shelf.files.push_back(std::move(f));
    };
    add(0, "logo.png", 48'213);
    add(0, "营业执照.pdf", 1'204'551);
    add(0, "welcome.gif", 392'004);
    static constexpr std::array<const char*, 5> kColours = {"red", "blue", "white", "black", "pink"};
    for (int i = 1; i <= 45; ++i) {
        char name[40];
        // The colours repeat every five: 1 is red, 5 is pink, 6 is red again. The names therefore
        // give a keyword search such as "red" several hits in one folder.
        std::snprintf(name, sizeof name, "main-%03d-%s.jpg", i, kColours[(i - 1) % kColours.size()]);
        add(1, name, 180'000 + i * 7'331);
    }
    add(2, "detail-page-01.jpg", 2'310'442);
    add(2, "detail-page-02.jpg", 2'118'907);
    for (int i = 1; i <= 6; ++i)
        add(4, "spring-look-0" + std::to_string(i) + ".jpg", 640'000 + i * 12'345);
    for (const char* name :
         {"dress-red-01.jpg", "dress-blue-02.webp", "dress-white-03.jpg", "dress-red-04.png",
          "dress-black-05.jpg", "dress-pink-06.jpg", "dress-red-07.webp", "dress-blue-08.jpg"})
        add(6, name, 512'000);
    add(7, "detail-collar.jpg", 301'220);
    add(7, "detail-hem.jpg", 288'731);
    add(7, "detail-button.png", 95'112);
    // The one broken file. Its thumbnail fails in every job, which gives clients a failure to
    // show.
    add(7, "detail-scan-damaged.jpg", 1'024, true);
    add(8, "size-chart.png", 143'889);
    add(8, "size-chart.xlsx", 22'016);
    add(9, "banner-1920x600.jpg", 820'331);
    add(9, "banner-mobile.png", 402'118);
}

std::vector<LibraryFolder> Library::folders(const Owner& owner) {
    std::lock_guard lock(mu_);
    return shelfLocked(owner).folders;
}

std::vector<LibraryFile> Library::allFiles(const Owner& owner) {
    std::lock_guard lock(mu_);
    return shelfLocked(owner).files;
}

// An unknown parent is an error, but a folder without subfolders gives an empty list. Only direct
// children are returned.
utils::Result<std::vector<LibraryFolder>> Library::children(const Owner& owner, int64_t parentID) {
    std::lock_guard lock(mu_);
    const Shelf& shelf = shelfLocked(owner);
    if (parentID != 0 && !findFolder(shelf.folders, parentID)) return std::unexpected(notFound("目录不存在"));
    std::vector<LibraryFolder> out;
    std::ranges::copy_if(shelf.folders, std::back_inserter(out),
                         [&](const LibraryFolder& f) { return f.parentID == parentID; });
    return out;
}

utils::Result<Library::Page> Library::files(const Owner& owner, int64_t folderID, const std::string& keyword,
                                            int64_t page) {
    std::lock_guard lock(mu_);
    const Shelf& shelf = shelfLocked(owner);
    if (folderID != 0 && !findFolder(shelf.folders, folderID)) return std::unexpected(notFound("目录不存在"));
    // An empty or blank keyword leaves an empty needle, which find locates in every name, so the
    // whole folder is listed.
    const std::string needle = lower(trim(keyword));
    std::vector<LibraryFile> matches;
    // New files are appended, so walking backwards lists the latest first. Files in subfolders are
    // not searched.
    for (auto it = shelf.files.rbegin(); it != shelf.files.rend(); ++it) {
        if (it->folderID == folderID && lower(it->name).find(needle) != std::string::npos)
            matches.push_back(*it);
    }
    Page out;
    out.page = std::max<int64_t>(page, 1);
    out.total = static_cast<int64_t>(matches.size());
    // Rounds up: 45 files at 20 a page would give (45 + 19) / 20 = 3 pages. No matches give 0
    // pages, although the page number is still at least 1.
    out.totalPages = (out.total + kPageSize - 1) / kPageSize;
    const int64_t first = (out.page - 1) * kPageSize;
    // A page past the end yields no rows and no error, with the totals still filled in.
    for (int64_t i = first; i < out.total && i < first + kPageSize; ++i)
        out.files.push_back(matches[static_cast<size_t>(i)]);
    return out;
}

utils::Result<LibraryFile> Library::file(const Owner& owner, const std::string& fileID) {
    std::lock_guard lock(mu_);
    LibraryFile* f = findFile(shelfLocked(owner).files, fileID);
    if (f == nullptr) return std::unexpected(notFound("文件不存在"));
    return *f;
}

// Keeps an id the caller has chosen and makes one only when it is empty. The returned id is the
// one to use afterwards.
std::string Library::addFile(const Owner& owner, LibraryFile file) {
    std::lock_guard lock(mu_);
    if (file.id.empty()) file.id = newFileID();
    shelfLocked(owner).files.push_back(file);
    return file.id;
}

utils::Result<int64_t> Library::createFolder(const Owner& owner, const std::string& name, int64_t parentID) {
    // The trimmed name is the one that is checked, compared and stored, so " a " and "a" clash.
    const std::string clean = trim(name);
    if (utils::Status s = checkFolderName(clean); !s) return std::unexpected(s.error());
    std::lock_guard lock(mu_);
    Shelf& shelf = shelfLocked(owner);
    if (parentID != 0 && !findFolder(shelf.folders, parentID))
        return std::unexpected(notFound("上级目录不存在"));
    if (siblingNamed(shelf.folders, parentID, clean, 0)) return std::unexpected(badRequest("同名目录已存在"));
    // The counter only goes up, so an id is not given out twice within the life of a shelf.
    const int64_t id = shelf.nextFolderID++;
    shelf.folders.push_back({id, clean, parentID});
    return id;
}

utils::Status Library::renameFolder(const Owner& owner, int64_t folderID, const std::string& name) {
    const std::string clean = trim(name);
    if (utils::Status s = checkFolderName(clean); !s) return s;
    std::lock_guard lock(mu_);
    Shelf& shelf = shelfLocked(owner);
    auto it = std::ranges::find(shelf.folders, folderID, &LibraryFolder::id);
    if (it == shelf.folders.end()) return std::unexpected(notFound("目录不存在"));
    if (siblingNamed(shelf.folders, it->parentID, clean, folderID))
        return std::unexpected(badRequest("同名目录已存在"));
    it->name = clean;
    return {};
}

utils::Status Library::renameFile(const Owner& owner, const std::string& fileID, const std::string& name) {
    const std::string clean = trim(name);
    if (clean.empty()) return std::unexpected(badRequest("文件名不能为空"));
    if (clean.size() > kMaxNameLength) return std::unexpected(badRequest("文件名过长"));
    std::lock_guard lock(mu_);
    LibraryFile* f = findFile(shelfLocked(owner).files, fileID);
    if (f == nullptr) return std::unexpected(notFound("文件不存在"));
    f->name = clean;
    return {};
}

utils::Result<int64_t> Library::deleteFiles(const Owner& owner, const std::vector<std::string>& fileIDs) {
    std::lock_guard lock(mu_);
    std::vector<LibraryFile>& files = shelfLocked(owner).files;
    // The set makes repeated ids harmless and the count exact: a, a and an unknown x remove one
    // file and return 1. Only a request that removes nothing is an error.
    const std::set<std::string> doomed(fileIDs.begin(), fileIDs.end());
    const size_t removed = std::erase_if(files, [&](const LibraryFile& f) { return doomed.contains(f.id); });
    if (removed == 0) return std::unexpected(notFound("文件不存在"));
    return static_cast<int64_t>(removed);
}

utils::Result<int64_t> Library::moveFiles(const Owner& owner, const std::vector<std::string>& fileIDs,
                                          int64_t folderID) {
    if (fileIDs.empty()) return std::unexpected(badRequest("请选择要移动的文件"));
    std::lock_guard lock(mu_);
    Shelf& shelf = shelfLocked(owner);
    if (folderID != 0 && !findFolder(shelf.folders, folderID))
        return std::unexpected(notFound("目标目录不存在"));
    int64_t moved = 0;
    // Unknown ids are passed over, and the call fails only if none was found. A file already in
    // the target folder still counts as moved.
    for (const std::string& id : fileIDs) {
        if (LibraryFile* f = findFile(shelf.files, id)) f->folderID = folderID, ++moved;
    }
    if (moved == 0) return std::unexpected(notFound("文件不存在"));
    return moved;
}

utils::Result<ThumbJob> Library::startThumbJob(const Owner& owner, const std::vector<std::string>& fileIDs,
                                               bool force) {
    if (fileIDs.empty()) return std::unexpected(badRequest("请选择文件"));
    std::lock_guard lock(mu_);
    Shelf& shelf = shelfLocked(owner);
    ThumbJob job;
    job.id = "job_" + lower(RandomHex(6));
    job.status = "queued";
    for (const std::string& id : fileIDs) {
        LibraryFile* f = findFile(shelf.files, id);
        // Leaves before the job is stored, so one unknown id refuses the whole request and no
        // half-built job can be polled.
        if (f == nullptr) return std::unexpected(notFound("文件不存在: " + id));
        // Skipped files count as done at once. With a PDF, a ready image and an unready one, total
        // is 3, skipped and done are 2 and one file waits. With force, only the PDF is skipped.
        if (!f->image || (f->thumbsReady && !force)) {
            ++job.skipped, ++job.done;
        } else {
            job.pending.push_back(id);
        }
    }
    job.total = static_cast<int64_t>(fileIDs.size());
    // When every file was skipped the job is finished from the start and needs no poll.
    if (job.pending.empty()) job.status = "done";
    shelf.jobs[job.id] = job;
    return job;
}

// Does the job's work as well as reporting it, with at most kThumbsPerPoll files a call. Polling a
// finished job changes nothing, because pending is empty.
utils::Result<ThumbJob> Library::pollThumbJob(const Owner& owner, const std::string& jobID) {
    std::lock_guard lock(mu_);
    Shelf& shelf = shelfLocked(owner);
    auto it = shelf.jobs.find(jobID);
    if (it == shelf.jobs.end()) return std::unexpected(notFound("任务不存在"));
    ThumbJob& job = it->second;
    for (int64_t i = 0; i < kThumbsPerPoll && !job.pending.empty(); ++i)
        makeThumb(job, shelf.files);
    // Set after the work, so the poll that settles the last file already says "done". A small job
    // can go from "queued" to "done" without ever showing "running".
    job.status = job.pending.empty() ? "done" : "running";
    return job;
}

}  // namespace devsite
