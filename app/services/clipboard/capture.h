#pragma once

#include <string>
#include <vector>

#include "app/utils/core/error.h"

// What the clipboard holds, turned into files the upload queue can take: the copied files' paths, or
// the copied image saved as a PNG in the cache.
namespace clipboard {

// The copied files that exist on disk, cleaned lexically, in clipboard order; fails when none is left.
utils::Result<std::vector<std::string>> readClipboardFileDrop();

// The clipboard image as "clip_<ns since epoch>.png" under <cache>/clipboard; the PNG's path.
// Fails with "无法打开剪贴板: ...", "剪贴板中没有图片，请先截图或复制图片", "读取剪贴板图片失败: ...",
// the bitmap's own refusal, or the file system's text.
utils::Result<std::string> saveClipboardImagePNG();

// The file list when there is one, else the saved image; "剪贴板中没有可上传的文件或图片" otherwise.
utils::Result<std::vector<std::string>> ReadClipboardUploadPaths();

}  // namespace clipboard
