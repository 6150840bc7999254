// The public update check of the desktop client, and its control for separate-process tests:
// POST /__dev/update_release {"platform", "latest_version", "notice", "notice_updated_at",
// "download_url", "download_page_url"} publishes a release.
#include "app/utils/config/semver.h"
#include "tools/devsite/site.h"

namespace devsite {
namespace {

// Answers with the same set of keys whether or not the platform has a release, so the client has
// one shape to read. A missing current_version is not refused: it is echoed back and still goes
// into the comparison.
void updateCheck(Call& call) {
    const std::string platform = Param(call.query, "platform");
    const std::string current = Param(call.query, "current_version");
    if (platform.empty()) return ReplyFail(call, kCodeBadRequest, "platform required");
    const std::optional<DesktopRelease> release = call.site.updates.release(platform);
    if (!release) {
        return ReplyOK(call, {{"update_available", false},
                              {"latest_version", ""},
                              {"current_version", current},
                              {"notice", ""},
                              {"notice_updated_at", 0},
                              {"download_url", ""},
                              {"download_page_url", ""},
                              {"platform", platform}});
    }
    // Strictly newer only: with 1.4.0 published, a client on 1.3.9 is offered the update, while
    // one on 1.4.0 or 1.5.0 is not.
    ReplyOK(call, {{"update_available", utils::CompareSemVer(release->latestVersion, current) > 0},
                   {"latest_version", release->latestVersion},
                   {"current_version", current},
                   {"notice", release->notice},
                   {"notice_updated_at", release->noticeUpdatedAt},
                   {"download_url", release->downloadURL},
                   {"download_page_url", release->downloadPageURL},
                   {"platform", platform}});
}

void publishRelease(Call& call) {
    // An empty body is read as an empty object, so that it passes the check below and reaches the
    // decoder.
    auto body = utils::ParseJSON(call.req.body.empty() ? "{}" : call.req.body);
    if (!body || !body->is_object()) return ReplyText(call.res, 400, "a JSON object is expected");
    std::string platform = "linux";
    // Decodes into a fresh release, not the stored one: nothing carries over from an earlier
    // release of the same platform, and defaults such as the download page come from
    // DesktopRelease.
    DesktopRelease release;
    utils::Status decoded = utils::Decoder(*body, "release")
                                .field("platform", platform)
                                .field("latest_version", release.latestVersion)
                                .field("notice", release.notice)
                                .field("notice_updated_at", release.noticeUpdatedAt)
                                .field("download_url", release.downloadURL)
                                .field("download_page_url", release.downloadPageURL)
                                .status();
    // Checked before setRelease, so a body that fails to decode leaves the published release as it
    // was.
    if (!decoded) return ReplyText(call.res, 400, decoded.error().message());
    call.site.updates.setRelease(platform, std::move(release));
    ReplyJSON(call.res, 200, {{"success", true}});
}

}  // namespace

void AddUpdateRoutes(Router& router) {
    router.add({"GET", "/api/public/desktop-client/update-check", {}, false, updateCheck});
    router.add({"POST", "/__dev/update_release", {}, false, publishRelease});
}

}  // namespace devsite
