/*
 * Decodes an uncompressed 24- or 32-bit device-independent bitmap into top-down RGBA pixels.
 * readLayout checks the header and works out the row geometry; decodeDIB then compares the total
 * size with the buffer before it allocates or reads pixels, so the copy loop needs no bounds
 * checks of its own.
 */
#include "app/services/clipboard/dib.h"

#include <cstring>
#include <string>

namespace clipboard {
namespace {

// Assembles the value from little-endian bytes whatever the machine's byte order or the data's
// alignment: 28 00 00 00 in hex gives 40. The caller guarantees four bytes from the offset.
uint32_t u32(std::string_view b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

uint16_t u16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 (static_cast<unsigned char>(b[at + 1]) << 8));
}

int32_t i32(std::string_view b, size_t at) {
    return static_cast<int32_t>(u32(b, at));
}

struct Layout {
    uint64_t headerSize;
    int64_t width, height;  // height is the absolute value
    bool topDown;
    uint64_t bytesPerPixel, stride;
};

utils::Result<Layout> readLayout(std::string_view b) {
    // The fixed offsets read below end at byte 19, well inside these 40 bytes.
    if (b.size() < 40) return utils::Fail("dib too small");
    const uint32_t headerSize = u32(b, 0);
    const uint16_t bitCount = u16(b, 14);
    if (headerSize < 40 || (bitCount != 24 && bitCount != 32))
        return utils::Fail("unsupported dib bitcount " + std::to_string(bitCount));
    const int64_t width = i32(b, 4);
    const int64_t rawHeight = i32(b, 8);
    // Negated in 64 bits, because the lowest 32-bit value has no positive counterpart in 32 bits.
    const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (width <= 0 || height <= 0 || width > kMaxDIBSide || height > kMaxDIBSide)
        return utils::Fail("invalid dib dimensions");
    if (u32(b, 16) != 0) return utils::Fail("compressed dib not supported");
    const uint64_t bpp = bitCount / 8;
    // Rows are padded to a multiple of four bytes: 3 pixels of 3 bytes make 9, stored as 12.
    const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 3) & ~uint64_t{3};
    return Layout{headerSize, width, height, rawHeight < 0, bpp, stride};
}

}  // namespace

utils::Result<utils::Image> decodeDIB(std::string_view bytes) {
    utils::Result<Layout> layout = readLayout(bytes);
    if (!layout) return utils::Fail(layout.error());
    const Layout& l = *layout;
    if (bytes.size() < l.headerSize + static_cast<uint64_t>(l.height) * l.stride)
        return utils::Fail("dib data truncated");
    utils::Image image;
    image.Width = static_cast<int>(l.width);
    image.Height = static_cast<int>(l.height);
    image.Pixels.resize(static_cast<size_t>(l.width * l.height * 4));
    for (int64_t y = 0; y < l.height; ++y) {
        // Bottom-up bitmaps store the last row first: with height 3, output row 0 comes from
        // stored row 2.
        const int64_t stored = l.topDown ? y : l.height - 1 - y;
        const auto* row =
            reinterpret_cast<const unsigned char*>(bytes.data() + l.headerSize + stored * l.stride);
        uint8_t* out = image.Pixels.data() + y * l.width * 4;
        for (int64_t x = 0; x < l.width; ++x) {
            const unsigned char* px = row + x * l.bytesPerPixel;
            // Stored order is blue, green, red, so the first and third bytes swap places.
            out[x * 4 + 0] = px[2];
            out[x * 4 + 1] = px[1];
            out[x * 4 + 2] = px[0];
            // A 24-bit pixel has no fourth byte and becomes opaque; a 32-bit one keeps its own as
            // alpha.
            out[x * 4 + 3] = l.bytesPerPixel == 4 ? px[3] : 255;
        }
    }
    return image;
}

}  // namespace clipboard
