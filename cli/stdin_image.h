#pragma once

#include <string>
#include <string_view>

#include "app/utils/core/error.h"

namespace cli {

// The file extension of an image by its first bytes (PNG, JPEG, GIF, WebP, BMP); "" for anything else.
std::string ImageExtension(std::string_view bytes);

// Where the command keeps its temporary copies (piped-in and clipboard images, the captcha picture):
// "korvex/cli" in the user's cache directory ($XDG_CACHE_HOME), created with mode 0700.
utils::Result<std::string> CliCacheDir();
// Whether `path` lies inside CliCacheDir() (a temporary copy of the command's own).
bool InCacheDir(const std::string& path);
// A new private folder of CliCacheDir() for one temporary file.
utils::Result<std::string> NewCacheFolder();

// Reads one image from standard input and keeps it as a temporary copy named `name` (its extension
// added when it has none of the image's), or "image-<date>-<time>.<ext>" when `name` is empty: the
// path, or why not (not an image, empty, too large).
utils::Result<std::string> SaveStdinImage(const std::string& name);

// Keeps `bytes` as a new temporary file called `name`.
utils::Result<std::string> SaveCacheFile(std::string_view bytes, const std::string& name);
// Removes a temporary copy and its folder; paths outside CliCacheDir() are never touched.
void RemoveCacheFile(const std::string& path);

}  // namespace cli
