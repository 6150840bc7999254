#pragma once

#include <cstdint>
#include <string_view>

#include "app/utils/core/error.h"
#include "app/utils/imaging/image.h"

// The clipboard's device-independent bitmaps: a BITMAPINFOHEADER directly followed by the pixels.
namespace clipboard {

// The largest bitmap block and the largest width and height accepted from the clipboard.
inline constexpr uint64_t kMaxDIBBytes = 100ull * 1024 * 1024;
inline constexpr int64_t kMaxDIBSide = 10000;

// Uncompressed 24- and 32-bit bitmaps, bottom-up or top-down, to straight RGBA. The fourth byte of a
// 32-bit pixel is taken as alpha unchanged; 24-bit pixels are opaque. Pixels start at the header's
// own size: no colour table or mask block is skipped.
utils::Result<utils::Image> decodeDIB(std::string_view bytes);

}  // namespace clipboard
