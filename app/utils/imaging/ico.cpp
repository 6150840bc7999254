// ICO files: a directory of entries, each a PNG file or a headerless bitmap (DIB) whose height counts
// the colour rows and the 1-bit transparency (AND) mask together. The decode takes the largest entry,
// the deepest colour breaking ties.
#include <algorithm>
#include <array>

#include "app/utils/imaging/image.h"
#include "app/utils/imaging/image_internal.h"

namespace utils {
namespace {

constexpr size_t kDirHeader = 6;
constexpr size_t kDirEntry = 16;
constexpr size_t kMinDIBHeader = 40;

uint32_t le16(std::string_view b, size_t at) {
    return uint8_t(b[at]) | (uint32_t{uint8_t(b[at + 1])} << 8);
}
uint32_t le32(std::string_view b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

Result<std::string_view> pickEntry(std::string_view ico) {
    if (ico.size() < kDirHeader) return Fail("invalid ico");
    const size_t count = le16(ico, 4);
    if (count == 0 || kDirHeader + count * kDirEntry > ico.size()) return Fail("invalid ico");
    std::string_view best;
    int64_t bestArea = -1;
    uint32_t bestDepth = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kDirHeader + i * kDirEntry;
        // A stored 0 stands for 256.
        const int64_t width = uint8_t(ico[at]) ? uint8_t(ico[at]) : 256;
        const int64_t height = uint8_t(ico[at + 1]) ? uint8_t(ico[at + 1]) : 256;
        const uint32_t depth = le16(ico, at + 6);
        const uint32_t size = le32(ico, at + 8), offset = le32(ico, at + 12);
        if (size == 0 || offset >= ico.size() || size > ico.size() - offset) continue;
        if (width * height > bestArea || (width * height == bestArea && depth > bestDepth)) {
            best = ico.substr(offset, size);
            bestArea = width * height;
            bestDepth = depth;
        }
    }
    if (best.empty()) return Fail("invalid ico");
    return best;
}

struct DIBLayout {
    int width = 0, height = 0;  // height of the colour rows alone
    uint32_t depth = 0;
    size_t paletteAt = 0, colors = 0;
    size_t pixelsAt = 0, pixelStride = 0;
    size_t maskAt = 0, maskStride = 0;
    bool hasMask = false;
};

Result<DIBLayout> layoutDIB(std::string_view dib, int64_t maxPixels) {
    if (dib.size() < kMinDIBHeader) return Fail("invalid ico bitmap");
    const size_t headerSize = le32(dib, 0);
    if (headerSize < kMinDIBHeader || headerSize > dib.size()) return Fail("invalid ico bitmap");
    DIBLayout d;
    const int64_t width = int32_t(le32(dib, 4)), height = int32_t(le32(dib, 8)) / 2;
    if (width <= 0 || height <= 0) return Fail("invalid ico bitmap");
    if (auto ok = checkPixelBudget(width, height, maxPixels); !ok) return std::unexpected(ok.error());
    d.width = int(width), d.height = int(height);
    d.depth = le16(dib, 14);
    if (le32(dib, 16) != 0) return Fail("unsupported ico bitmap compression");
    if (d.depth == 1 || d.depth == 4 || d.depth == 8) {
        const size_t used = le32(dib, 32), full = size_t(1) << d.depth;
        d.colors = used == 0 || used > full ? full : used;
    } else if (d.depth != 16 && d.depth != 24 && d.depth != 32) {
        return Fail("unsupported ico bit count " + std::to_string(d.depth));
    }
    d.paletteAt = headerSize;
    d.pixelsAt = d.paletteAt + d.colors * 4;
    d.pixelStride = (size_t(d.width) * d.depth + 31) / 32 * 4;
    d.maskAt = d.pixelsAt + d.pixelStride * size_t(d.height);
    d.maskStride = (size_t(d.width) + 31) / 32 * 4;
    if (d.maskAt > dib.size()) return Fail("truncated ico bitmap");
    // Some writers leave the mask out of 32-bit entries; their alpha channel is enough.
    d.hasMask = d.maskStride * size_t(d.height) <= dib.size() - d.maskAt;
    return d;
}

std::array<uint8_t, 4> readPixel(std::string_view dib, const DIBLayout& d, const uint8_t* row, int x) {
    switch (d.depth) {
        case 32:
            return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]};
        case 24:
            return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255};
        case 16: {
            const unsigned v = row[x * 2] | (row[x * 2 + 1] << 8);
            auto five = [](unsigned c) { return uint8_t((c & 31) * 255 / 31); };
            return {five(v >> 10), five(v >> 5), five(v), 255};
        }
        default:
            break;
    }
    const size_t bit = size_t(x) * d.depth;
    const unsigned index = (row[bit / 8] >> (8 - d.depth - bit % 8)) & ((1u << d.depth) - 1);
    if (index >= d.colors) return {0, 0, 0, 255};
    const size_t at = d.paletteAt + size_t(index) * 4;
    return {uint8_t(dib[at + 2]), uint8_t(dib[at + 1]), uint8_t(dib[at]), 255};
}

// 32-bit entries made for old systems carry no alpha at all (every byte 0) and rely on the mask.
bool carriesAlpha(const Image& image) {
    for (size_t i = 3; i < image.Pixels.size(); i += 4) {
        if (image.Pixels[i] != 0) return true;
    }
    return false;
}

void applyMask(std::string_view dib, const DIBLayout& d, Image& image) {
    for (int y = 0; y < d.height; ++y) {
        const auto* mask =
            reinterpret_cast<const uint8_t*>(dib.data() + d.maskAt) + size_t(d.height - 1 - y) * d.maskStride;
        uint8_t* out = &image.Pixels[size_t(y) * size_t(d.width) * 4];
        for (int x = 0; x < d.width; ++x) {
            const bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
            out[x * 4 + 3] = transparent ? 0 : 255;
        }
    }
}

Result<Image> decodeDIB(std::string_view dib, int64_t maxPixels) {
    auto layout = layoutDIB(dib, maxPixels);
    if (!layout) return std::unexpected(layout.error());
    const DIBLayout& d = *layout;
    Image image{d.width, d.height, std::vector<uint8_t>(size_t(d.width) * size_t(d.height) * 4)};
    for (int y = 0; y < d.height; ++y) {
        // Rows are stored bottom-up.
        const auto* row = reinterpret_cast<const uint8_t*>(dib.data() + d.pixelsAt) +
                          size_t(d.height - 1 - y) * d.pixelStride;
        uint8_t* out = &image.Pixels[size_t(y) * size_t(d.width) * 4];
        for (int x = 0; x < d.width; ++x) {
            const auto px = readPixel(dib, d, row, x);
            std::copy(px.begin(), px.end(), out + x * 4);
        }
    }
    if (d.depth == 32 && carriesAlpha(image)) return image;
    if (d.hasMask) {
        applyMask(dib, d, image);
    } else {
        for (size_t i = 3; i < image.Pixels.size(); i += 4)
            image.Pixels[i] = 255;
    }
    return image;
}

}  // namespace

Result<ImageInfo> readICOInfo(std::string_view bytes) {
    auto entry = pickEntry(bytes);
    if (!entry) return std::unexpected(entry.error());
    if (SniffImageFormat(*entry) == ImageFormat::PNG) {
        auto info = ReadImageInfo(*entry);
        if (!info) return std::unexpected(info.error());
        return ImageInfo{ImageFormat::ICO, info->Width, info->Height};
    }
    if (entry->size() < kMinDIBHeader) return Fail("invalid ico bitmap");
    const int64_t width = int32_t(le32(*entry, 4)), height = int32_t(le32(*entry, 8)) / 2;
    if (width <= 0 || height <= 0) return Fail("invalid ico bitmap");
    return ImageInfo{ImageFormat::ICO, int(width), int(height)};
}

Result<Image> decodeICO(std::string_view bytes, int64_t maxPixels) {
    auto entry = pickEntry(bytes);
    if (!entry) return std::unexpected(entry.error());
    // Only PNG is accepted inside: an ICO entry holding another ICO is not followed.
    if (SniffImageFormat(*entry) == ImageFormat::PNG) return DecodeImage(*entry, maxPixels);
    return decodeDIB(*entry, maxPixels);
}

}  // namespace utils
