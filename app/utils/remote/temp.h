#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"

// The folder where downloaded images wait for their upload: "remote_url" under the cache folder.
namespace utils {

// The folder, created (mode 0700) when missing. Fails when the per-user configuration folder
// cannot be determined.
Result<std::string> RemoteURLTempDir();

// Writes a download as a new private file (mode 0600) named "<nanoseconds since the epoch>_<base
// name of `name`>" ("remote.jpg" when the name is empty or "."); returns its path. A name too
// long for the file system is shortened, keeping its extension.
Result<std::string> WriteRemoteTempFile(std::string_view name, std::string_view bytes);

// Deletes the regular files of the folder that are older than 24 hours, except those in `inUse`
// (the files of tasks that are still queued or uploading, so that a resumed batch keeps them).
// Subfolders and links are left alone; errors are ignored.
void CleanupRemoteURLTemp(const std::vector<std::string>& inUse);

}  // namespace utils
