#pragma once

#include <string>
#include <vector>

// `korvex upload`: files, folders, one image from standard input ("-") or the clipboard's content,
// uploaded on the running copy's queue when one runs (handed over on the single-instance socket), or
// on a queue of its own while it holds the lock.
namespace cli {

struct UploadOptions {
    std::vector<std::string> paths;
    std::string folder;  // "", a folder id, or a remote folder path
    std::string format;  // one of LinkFormats(); "" = the setting's default link format
    bool json = false;
    bool clipboard = false;
};

// Exit status: 0 when every file was uploaded, 1 otherwise.
int RunUpload(const UploadOptions& options);

}  // namespace cli
