#pragma once

// Shared between the image toolkit's source files; not for callers of the toolkit.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/utils/imaging/image.h"

namespace utils {

inline constexpr std::string_view kPNGSignature("\x89PNG\r\n\x1a\n", 8);

// The big-endian 32-bit number at `at` (PNG's lengths and sizes).
inline uint32_t be32(std::string_view b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint8_t(b[at + 3]);
}

// "image too large: WxH" above the budget, "invalid image size" for a side of 0 or less.
Status checkPixelBudget(int64_t width, int64_t height, int64_t maxPixels);

Result<ImageInfo> readICOInfo(std::string_view bytes);
Result<Image> decodeICO(std::string_view bytes, int64_t maxPixels);

// A PNG of the commonest kind, whose scaled decode runs on two threads: 8-bit RGB or RGBA, not
// interlaced, no transparency chunk, no palette, rows of at most a mebibyte. Its header is not
// checked here beyond that (the caller has libspng read it first).
struct PlainPNG {
    int Width = 0;
    int Height = 0;
    int Channels = 0;                    // 3 or 4
    std::vector<std::string_view> Data;  // the image data chunks' contents, in order
};
std::optional<PlainPNG> findPlainPNG(std::string_view bytes);
Result<Image> decodePlainPNGScaled(const PlainPNG& png, int width, int height);

}  // namespace utils
