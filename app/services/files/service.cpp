#include "app/services/files/service.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "app/site/links.h"
#include "app/utils/config/clipboard.h"
#include "app/utils/config/config.h"
#include "app/utils/urlrules/urlrules.h"
#include "platform/browser.h"
#include "platform/shell.h"

namespace files {
namespace {

using Clock = std::chrono::steady_clock;

// Trims, then compares without regard to case: " DONE " matches, while "done!" differs in length
// and does not. The cast is needed because std::tolower is undefined for negative char values.
bool isDone(std::string_view status) {
    const std::string_view s = utils::trimSpace(status);
    return std::ranges::equal(s, std::string_view("done"), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

Service::Service(site::Client& client, ServiceOptions options) : client_(client), options_(options) {}

void Service::SetContext(platform::Shell* shell) {
    shell_ = shell;
}

utils::Result<std::vector<site::FolderNode>> Service::FolderTree() {
    return site::FolderTree(client_);
}

utils::Result<site::FileListResult> Service::ListFiles(int64_t folderID, const std::string& keyword,
                                                       int64_t page) {
    return site::ListFiles(client_, folderID, keyword, page);
}

utils::Result<int64_t> Service::CreateFolder(const std::string& name, int64_t parentID) {
    return site::CreateFolder(client_, name, parentID);
}

utils::Status Service::RenameFile(const std::string& fileID, const std::string& newName) {
    return site::RenameFile(client_, fileID, newName);
}

utils::Status Service::RenameFolder(int64_t folderID, const std::string& newName) {
    return site::RenameFolder(client_, folderID, newName);
}

utils::Status Service::DeleteFiles(const std::vector<std::string>& fileIDs) {
    return site::DeleteFiles(client_, fileIDs);
}

utils::Status Service::BatchMove(const std::vector<std::string>& fileIDs, int64_t folderID) {
    return site::BatchMove(client_, fileIDs, folderID);
}

utils::Result<site::ShareLinks> Service::ShareLinks(const std::string& fileID) {
    return site::FetchShareLinks(client_, fileID);
}

utils::Result<site::MaterializeJobResult> Service::MaterializeThumbs(const std::vector<std::string>& fileIDs,
                                                                     bool force) {
    utils::Result<site::MaterializeJobResult> started = site::MaterializeThumbs(client_, fileIDs, force);
    if (!started) return started;
    const std::string jobID(utils::trimSpace(started->JobID));
    // Without an id there is nothing to poll, so the start reply is the final answer.
    if (jobID.empty()) return started;

    // Only "done" ends the wait early; a job reporting a failure is polled again, since the site may
    // still be working through the rest of the files.
    const Clock::time_point deadline = Clock::now() + options_.materializeDeadline;
    // Time is checked only between polls, so a status request begun just before the deadline may
    // finish after it and still count. A deadline of zero fails without polling.
    while (Clock::now() < deadline) {
        utils::Result<site::MaterializeJobResult> state = site::MaterializeThumbsStatus(client_, jobID);
        // One failed status request ends the wait; only a reply that arrived is polled again.
        if (!state) return state;
        if (isDone(state->Status)) {
            // A final reply may lack the id, so the one from the start reply is filled in for the
            // caller.
            if (state->JobID.empty()) state->JobID = jobID;
            return state;
        }
        std::this_thread::sleep_for(options_.materializePoll);
    }
    // This ends only the waiting; no cancel request is sent to the site.
    return utils::Fail("materialize timeout");
}

utils::Result<std::string> Service::CopyLink(const std::string& fileID, const std::string& format) {
    utils::Result<site::ShareLinks> links = site::FetchShareLinks(client_, fileID);
    if (!links) return utils::Fail(links.error());
    const site::ShareLinkTexts texts{.ShortLink = links->ShortLink,
                                     .DirectLink = links->DirectLink,
                                     .ExternalLink = links->ExternalLink,
                                     .MarkdownCode = links->MarkdownCode,
                                     .HTMLCode = links->HTMLCode,
                                     .Thumbnail200 = links->Thumbnail200,
                                     .Thumbnail800 = links->Thumbnail800};
    const std::string text = site::pickFormat(texts, format);
    // An empty text is returned as a success without touching the clipboard, so what the user
    // copied earlier stays there.
    if (!text.empty()) {
        if (auto copied = utils::CopyToClipboard(shell_, text); !copied) return utils::Fail(copied.error());
    }
    return text;
}

utils::Result<std::string> Service::CopyLinksTSV(const std::vector<std::string>& fileIDs) {
    std::vector<site::FileLinkRow> rows;
    for (const std::string& id : fileIDs) {
        utils::Result<site::ShareLinks> links = site::FetchShareLinks(client_, id);
        // A file whose links can't be fetched is left out and the rest keep their order: if the
        // second of three ids fails, two rows remain. The caller is not told which one is missing.
        if (links) rows.push_back({id, links->DirectLink, links->ExternalLink});
    }
    const std::string text = site::LinksTSVText(rows);
    // There is no test for an empty text here, so when every fetch fails the copy is still made.
    if (auto copied = utils::CopyToClipboard(shell_, text); !copied) return utils::Fail(copied.error());
    return text;
}

utils::Result<std::string> Service::ExportLinks(const std::string& format,
                                                const std::vector<std::string>& names,
                                                const std::vector<std::string>& urls) {
    const std::string text = site::ExportLinksText(format, names, urls);
    if (!text.empty()) {
        if (auto copied = utils::CopyToClipboard(shell_, text); !copied) return utils::Fail(copied.error());
    }
    return text;
}

utils::Status Service::OpenInBrowser(const std::string& target) {
    const std::string_view trimmedTarget = utils::trimSpace(target);
    if (trimmedTarget.empty()) return utils::Fail("empty url");
    // The same base address serves both to complete a site path and to derive the allowed hosts,
    // so the two can't disagree within one call.
    const std::string base = client_.BaseURL();
    utils::Result<std::string> url =
        utils::ResolveOpenURL(trimmedTarget, base, utils::DefaultAllowedHosts(base));
    // A target that can't be resolved stops here, before the browser is called.
    if (!url) return utils::Fail(url.error());
    if (auto opened = platform::OpenURL(*url); !opened) return utils::Fail(opened.error());
    return {};
}

}  // namespace files
