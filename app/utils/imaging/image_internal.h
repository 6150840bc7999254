#pragma once

// Shared between the image toolkit's source files; not for callers of the toolkit.
#include <cstdint>
#include <string_view>

#include "app/utils/imaging/image.h"

namespace utils {

// "image too large: WxH" above the budget, "invalid image size" for a side of 0 or less.
Status checkPixelBudget(int64_t width, int64_t height, int64_t maxPixels);

Result<ImageInfo> readICOInfo(std::string_view bytes);
Result<Image> decodeICO(std::string_view bytes, int64_t maxPixels);

}  // namespace utils
