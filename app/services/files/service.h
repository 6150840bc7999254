#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/site/client.h"
#include "app/site/files.h"
#include "app/utils/core/error.h"

namespace platform {
class Shell;
}

// The remote library as the Files view uses it: the site's folder and file operations, waiting for
// an edge-thumbnail job, and opening a file's page in the browser.
namespace files {

// Construction knobs; production uses the defaults.
struct ServiceOptions {
    // How long MaterializeThumbs waits for its job to report "done", and the pause between polls.
    std::chrono::milliseconds materializeDeadline{180'000};
    std::chrono::milliseconds materializePoll{1'000};
};

class Service {
  public:
    explicit Service(site::Client& client, ServiceOptions options = {});
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Called once by the start-up hook; the link-copying methods need the shell for the clipboard.
    void SetContext(platform::Shell* shell);

    utils::Result<std::vector<site::FolderNode>> FolderTree();
    utils::Result<site::FileListResult> ListFiles(int64_t folderID, const std::string& keyword, int64_t page);
    utils::Result<int64_t> CreateFolder(const std::string& name, int64_t parentID);
    utils::Status RenameFile(const std::string& fileID, const std::string& newName);
    utils::Status RenameFolder(int64_t folderID, const std::string& newName);
    utils::Status DeleteFiles(const std::vector<std::string>& fileIDs);
    utils::Status BatchMove(const std::vector<std::string>& fileIDs, int64_t folderID);
    utils::Result<site::ShareLinks> ShareLinks(const std::string& fileID);

    // Starts the job and polls its state until it reports "done" (any case, trimmed) or the deadline
    // passes ("materialize timeout"). A start reply without a job id is returned as it is.
    utils::Result<site::MaterializeJobResult> MaterializeThumbs(const std::vector<std::string>& fileIDs,
                                                                bool force);

    // Link copying. Texts are built and returned without a shell; with one they also go to the
    // clipboard, and a refused clipboard write fails the call ("复制到剪贴板失败：<reason>"), so
    // that the UI never reports as copied a text the clipboard does not hold.
    // The share-link format of one file; copied when not empty.
    utils::Result<std::string> CopyLink(const std::string& fileID, const std::string& format);
    // "<id>\t<direct link, else external>" per file whose links could be fetched, joined with "\n";
    // copied even when empty.
    utils::Result<std::string> CopyLinksTSV(const std::vector<std::string>& fileIDs);
    // The export text of (name, URL) pairs; copied when not empty. Fails only when the copy does.
    utils::Result<std::string> ExportLinks(const std::string& format, const std::vector<std::string>& names,
                                           const std::vector<std::string>& urls);

    // Opens a URL on the service's own hosts, or a site path joined to the site address, in the
    // default browser, unchanged (no session hand-over).
    utils::Status OpenInBrowser(const std::string& target);

  private:
    site::Client& client_;
    const ServiceOptions options_;
    // Set once at start-up, before the UI can call anything; read-only afterwards.
    platform::Shell* shell_ = nullptr;
};

}  // namespace files
