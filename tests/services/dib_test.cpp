/*
 * Checks decodeDIB, which turns a bitmap block without its file header into top-down RGBA pixels.
 * Blocks are built byte by byte with the helpers, so each test controls header fields, row order
 * and padding exactly. Good blocks are compared pixel by pixel, bad ones by the error text, which
 * also pins down the order of the checks.
 */
#include "app/services/clipboard/dib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace clipboard {
namespace {

// Writes the lowest byte first: 40 becomes 28 00 00 00 in hex, and a height of -2, cast to
// unsigned, becomes FE FF FF FF.
void putU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A BITMAPINFOHEADER of `headerSize` bytes followed by `pixels`.
std::string dib(int32_t width, int32_t height, uint16_t bits, const std::string& pixels,
                uint32_t headerSize = 40, uint32_t compression = 0) {
    // Fields not set below stay zero. headerSize must be at least 20, as the compression field
    // ends there.
    std::string b(headerSize, '\0');
    putU32(b, 0, headerSize);
    putU32(b, 4, static_cast<uint32_t>(width));
    putU32(b, 8, static_cast<uint32_t>(height));
    b[12] = 1;
    b[14] = static_cast<char>(bits & 0xFF);
    b[15] = static_cast<char>(bits >> 8);
    putU32(b, 16, compression);
    return b + pixels;
}

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

std::vector<uint8_t> rgba(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

TEST(DecodeDIB, Reads24BitRowsPaddedToFourBytesBottomUp) {
    // Width 3: 9 bytes of pixels padded to a 12-byte stride. Stored bottom row first (BGR).
    const std::string bottom = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE});
    const std::string top = bytes({10, 20, 30, 40, 50, 60, 70, 80, 90, 0xEE, 0xEE, 0xEE});
    // The stored pixel 10, 20, 30 must come out as 30, 20, 10, 255 in the first row. A decoder
    // stepping 9 bytes instead of 12 would bring the 0xEE padding into the second row.
    const utils::Image image = decodeDIB(dib(3, 2, 24, bottom + top)).value();
    ASSERT_EQ(image.Width, 3);
    ASSERT_EQ(image.Height, 2);
    EXPECT_EQ(image.Pixels, rgba({30, 20, 10, 255, 60, 50, 40, 255, 90, 80, 70, 255,  //
                                  3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255}));
}

TEST(DecodeDIB, ReadsTopDownRowsInStoredOrderAndKeeps32BitAlpha) {
    const std::string first = bytes({1, 2, 3, 0, 4, 5, 6, 128});
    const std::string second = bytes({7, 8, 9, 255, 10, 11, 12, 0});
    // The negative height marks rows stored top first; the image height is still 2. At 32 bits a
    // row is always a multiple of four bytes, so there is no padding.
    const utils::Image image = decodeDIB(dib(2, -2, 32, first + second)).value();
    EXPECT_EQ(image.Pixels, rgba({3, 2, 1, 0, 6, 5, 4, 128, 9, 8, 7, 255, 12, 11, 10, 0}));

    // All fourth bytes 0: a fully transparent image, colours kept (not premultiplied).
    const utils::Image clear = decodeDIB(dib(1, 1, 32, bytes({50, 60, 70, 0}))).value();
    EXPECT_EQ(clear.Pixels, rgba({70, 60, 50, 0}));
}

TEST(DecodeDIB, PixelsStartRightAfterALargerHeader) {
    // A 108-byte (V4) header: no colour masks are skipped; the pixels follow at byte 108.
    const utils::Image image = decodeDIB(dib(1, 1, 24, bytes({1, 2, 3, 0}), 108)).value();
    EXPECT_EQ(image.Pixels, rgba({3, 2, 1, 255}));
}

TEST(DecodeDIB, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string block;
        const char* error;
    };
    const std::string onePixel = bytes({0, 0, 0, 0});
    // Sides may be 1 to 10000. INT32_MIN has no positive counterpart in 32 bits, so it must be
    // refused and not just negated. In the truncated case, 3 x 2 at 24 bits needs 2 * 12 = 24
    // bytes and gets 23.
    const Case cases[] = {
        {"short header", std::string(39, '\0'), "dib too small"},
        {"header size below 40",
         [] {
             // The block is 44 bytes long, so it passes the length test; the patched header size
             // of 12 is refused. The message names the bit count, although 24 alone would be fine.
             std::string b = dib(1, 1, 24, std::string(4, '\0'));
             putU32(b, 0, 12);
             return b;
         }(),
         "unsupported dib bitcount 24"},
        {"8 bits", dib(1, 1, 8, onePixel), "unsupported dib bitcount 8"},
        {"16 bits", dib(1, 1, 16, onePixel), "unsupported dib bitcount 16"},
        {"1 bit", dib(1, 1, 1, onePixel), "unsupported dib bitcount 1"},
        {"zero width", dib(0, 1, 24, onePixel), "invalid dib dimensions"},
        {"negative width", dib(-1, 1, 24, onePixel), "invalid dib dimensions"},
        {"zero height", dib(1, 0, 24, onePixel), "invalid dib dimensions"},
        {"width 10001", dib(10001, 1, 24, onePixel), "invalid dib dimensions"},
        {"height 10001", dib(1, 10001, 24, onePixel), "invalid dib dimensions"},
        {"height -10001", dib(1, -10001, 24, onePixel), "invalid dib dimensions"},
        {"most negative height", dib(1, INT32_MIN, 24, onePixel), "invalid dib dimensions"},
        {"RLE", dib(1, 1, 24, onePixel, 40, 1), "compressed dib not supported"},
        {"bit fields", dib(1, 1, 32, onePixel, 40, 3), "compressed dib not supported"},
        // 10000 x 10000 passes the dimension test and fails only for want of pixels.
        {"10000 square", dib(10000, 10000, 32, onePixel), "dib data truncated"},
        {"one byte short", dib(3, 2, 24, std::string(23, '\0')), "dib data truncated"},
        {"header size beyond the block",
         [&] {
             std::string b = dib(1, 1, 24, onePixel);
             // Used as an offset, this size would point far past the 44 bytes, so it has to be
             // compared with the block length first.
             putU32(b, 0, 0xFFFFFF00);
             return b;
         }(),
         "dib data truncated"},
    };
    for (const Case& c : cases) {
        utils::Result<utils::Image> image = decodeDIB(c.block);
        ASSERT_FALSE(image.has_value()) << c.name;
        EXPECT_EQ(image.error().message(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace clipboard
