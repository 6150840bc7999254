#pragma once

#include <string>
#include <string_view>

#include "app/utils/core/error.h"

namespace cli {

// The file extension of an image by its first bytes (PNG, JPEG, GIF, WebP, BMP); "" for anything else.
std::string ImageExtension(std::string_view bytes);

// Reads one image from standard input and keeps it in the cache ("cache/cli/stdin-<time>.<ext>") until
// it is uploaded: the path, or why not (not an image, empty, too large).
utils::Result<std::string> SaveStdinImage();

// Keeps `bytes` as a new file of the cache's "cli" folder named `stem`-<time>.`extension`.
utils::Result<std::string> SaveCacheFile(std::string_view bytes, std::string_view stem,
                                         std::string_view extension);

}  // namespace cli
