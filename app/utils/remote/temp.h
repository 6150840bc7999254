#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"
#include "app/utils/files/file_io.h"

// The folder where downloaded images wait for their upload: "remote_url" under the cache folder.
namespace utils {

// The folder, created (mode 0700) when missing. Fails when the per-user configuration folder
// cannot be determined.
Result<std::string> RemoteURLTempDir();

// A download being written into the folder, as its bytes arrive: a new private file (mode 0600)
// named as WriteRemoteTempFile names it. Removed when it goes, unless Keep() handed it over.
class RemoteTempFile {
  public:
    static Result<RemoteTempFile> Create(std::string_view name);
    RemoteTempFile(RemoteTempFile&& other) noexcept;
    RemoteTempFile& operator=(RemoteTempFile&& other) = delete;
    RemoteTempFile(const RemoteTempFile&) = delete;
    RemoteTempFile& operator=(const RemoteTempFile&) = delete;
    ~RemoteTempFile();

    Status Append(std::string_view bytes);
    // Closes the file and gives it to the caller: its path. A file that cannot be closed is removed.
    Result<std::string> Keep();

  private:
    explicit RemoteTempFile(NewFile file) : file_(std::move(file)) {}
    std::optional<NewFile> file_;  // empty once kept or moved from
};

// Writes a download as a new private file (mode 0600) named "<nanoseconds since the epoch>_<base
// name of `name`>" ("remote.jpg" when the name is empty or "."); returns its path. A name too
// long for the file system is shortened, keeping its extension.
Result<std::string> WriteRemoteTempFile(std::string_view name, std::string_view bytes);

// Deletes the regular files of the folder that are older than 24 hours, except those in `inUse`
// (the files of tasks that are still queued or uploading, so that a resumed batch keeps them).
// Subfolders and links are left alone; errors are ignored.
void CleanupRemoteURLTemp(const std::vector<std::string>& inUse);

}  // namespace utils
