#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/utils/remote/address.h"

// Downloading one image from a pasted address: browser-like headers, a time limit, at most two
// redirects, a size cap, and the address rules of remote_address.h on every hop and connection. The
// body goes to a temporary file as it arrives, so a download holds only a few buffers in memory.
namespace utils {

// Most bytes kept of one download when the site sets no positive limit (50 MiB).
inline constexpr int64_t kDefaultRemoteSizeLimit = 52'428'800;

// Failure codes of one download, as the UI shows them.
namespace remotecode {
inline constexpr std::string_view kInvalidURL = "invalid_url";
inline constexpr std::string_view kNetwork = "network";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kForbidden = "forbidden";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kWAF = "waf";
inline constexpr std::string_view kNotImage = "not_image";
inline constexpr std::string_view kUpload = "upload";
}  // namespace remotecode

// A cancel signal shared by a batch and its downloads. Cancel() reaches a download that is waiting
// on the network at once, not at its next time-out.
class Cancellation {
  public:
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

    // Runs `wake` (from the cancelling thread) when Cancel() is called, until Unsubscribe(id).
    // `wake` must be quick and must not call back into this object.
    // Watching does not change the signal, so a download that only holds a const reference may.
    uint64_t Subscribe(std::function<void()> wake) const;
    void Unsubscribe(uint64_t id) const;

  private:
    std::atomic<bool> cancelled_{false};
    mutable std::mutex mu_;
    mutable std::map<uint64_t, std::function<void()>> wakes_;  // guarded by mu_
    mutable uint64_t nextId_ = 1;                              // guarded by mu_
};

struct RemoteFetchResult {
    std::string Path;         // the temporary file holding the body (RemoteURLTempDir); the caller's now
    int64_t Size = 0;         // its length in bytes
    std::string ContentType;  // the response's Content-Type, as sent
    std::string FinalURL;     // the address of the last request made
    std::string Filename;     // filenameFromRemote(FinalURL, ContentType)
};

struct RemoteFetchFailure {
    std::string code;     // one of remotecode
    std::string message;  // the user-facing text
};

using RemoteFetchOutcome = std::expected<RemoteFetchResult, RemoteFetchFailure>;

// Downloads the image at `url` into a new temporary file, under the production address rules. At most
// `sizeLimit` bytes (a limit of 0 or less means kDefaultRemoteSizeLimit) are taken, counted both as
// they arrive and as they are decoded (a compressed answer): one byte more ends the download with
// "too_large", and nothing is left behind. A file that cannot be written fails with "upload".
RemoteFetchOutcome FetchRemoteImage(const Cancellation& cancel, std::string_view url, int64_t sizeLimit);
// The same under another address policy: for tests, which serve their images on loopback.
RemoteFetchOutcome fetchRemoteImageWith(const AddressPolicy& policy, const Cancellation& cancel,
                                        std::string_view url, int64_t sizeLimit);

}  // namespace utils
