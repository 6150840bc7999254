#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/utils/core/error.h"

// The files family's state: each account's folder tree, its files and the edge-thumbnail jobs. The
// demo account's library is seeded with believable shop content on first use; other accounts start
// empty. Failures carry the site's error code (utils::Error::API) for the failure envelope.
namespace devsite {

struct LibraryFolder {
    int64_t id = 0;
    std::string name;
    int64_t parentID = 0;  // 0: the root
};

struct LibraryFile {
    std::string id;
    int64_t folderID = 0;
    std::string name;
    int64_t size = 0;
    std::string time;  // as the site displays it: "2024-03-15 10:24:00"
    bool image = true;
    std::string storage = "r2";
    bool thumbsReady = false;
    bool broken = false;  // its thumbnails can never be made
};

// An edge-thumbnail job; it makes a few thumbnails on every status poll.
struct ThumbJob {
    std::string id;
    std::string status;  // "queued", "running", "done"
    std::vector<std::string> pending;
    int64_t total = 0, done = 0, success = 0, failed = 0, skipped = 0;
    int64_t percent() const { return total > 0 ? done * 100 / total : 100; }
};

// Whose library a request reads.
struct Owner {
    int64_t userID = 0;
    bool demo = false;  // seeded with the demo content on first use
};

class Library {
  public:
    static constexpr int64_t kPageSize = 20;
    static constexpr int64_t kThumbsPerPoll = 3;
    static constexpr size_t kMaxNameLength = 100;

    void reset();

    std::vector<LibraryFolder> folders(const Owner& owner);  // every folder, in creation order
    std::vector<LibraryFile> allFiles(const Owner& owner);   // every file, oldest first
    utils::Result<std::vector<LibraryFolder>> children(const Owner& owner, int64_t parentID);

    struct Page {
        std::vector<LibraryFile> files;
        int64_t page = 1, total = 0, totalPages = 0;
    };
    // Newest first; the keyword matches names without regard to ASCII case.
    utils::Result<Page> files(const Owner& owner, int64_t folderID, const std::string& keyword, int64_t page);
    utils::Result<LibraryFile> file(const Owner& owner, const std::string& fileID);
    // Adds a file (a finished upload) and returns its id.
    std::string addFile(const Owner& owner, LibraryFile file);

    utils::Result<int64_t> createFolder(const Owner& owner, const std::string& name, int64_t parentID);
    utils::Status renameFolder(const Owner& owner, int64_t folderID, const std::string& name);
    utils::Status renameFile(const Owner& owner, const std::string& fileID, const std::string& name);
    // The number of files removed or moved; ids the account does not hold are passed over.
    utils::Result<int64_t> deleteFiles(const Owner& owner, const std::vector<std::string>& fileIDs);
    utils::Result<int64_t> moveFiles(const Owner& owner, const std::vector<std::string>& fileIDs,
                                     int64_t folderID);

    // Files that are not images, or already have thumbnails (unless forced), are skipped; unknown
    // ids fail at once.
    utils::Result<ThumbJob> startThumbJob(const Owner& owner, const std::vector<std::string>& fileIDs,
                                          bool force);
    // Advances the job by up to kThumbsPerPoll files and reports it.
    utils::Result<ThumbJob> pollThumbJob(const Owner& owner, const std::string& jobID);

  private:
    struct Shelf {
        std::vector<LibraryFolder> folders;  // creation order
        std::vector<LibraryFile> files;      // oldest first
        std::map<std::string, ThumbJob> jobs;
        int64_t nextFolderID = 1;
    };
    Shelf& shelfLocked(const Owner& owner);
    static void seedDemo(Shelf& shelf);

    std::mutex mu_;
    std::map<int64_t, Shelf> shelves_;  // by account id; guarded by mu_
};

}  // namespace devsite
