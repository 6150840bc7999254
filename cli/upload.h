#pragma once

#include <string>
#include <vector>

#include "app/utils/core/error.h"

// `korvex upload`: files, folders, one image from standard input ("-") or the clipboard's content,
// uploaded on the running copy's queue when one runs (handed over on the single-instance socket), or
// on a queue of its own while it holds the lock.
namespace cli {

struct UploadOptions {
    std::vector<std::string> paths;
    std::string folder;    // "", a folder id, or a remote folder path
    std::string format;    // one of LinkFormats(); "" = the setting's default link format
    std::string name;      // the name of the image read from standard input; "" = image-<date>-<time>
    std::string fromFile;  // a file of paths, one a line ("-": standard input); "" = none
    bool json = false;
    bool clipboard = false;
    bool quiet = false;
    bool noProgress = false;
};

// The paths of a list file (one a line, blank lines skipped, a final carriage return dropped).
utils::Result<std::vector<std::string>> ReadPathList(const std::string& file);

// Exit status: 0 when every file was uploaded, 1 otherwise.
int RunUpload(const UploadOptions& options);

}  // namespace cli
