#include "app/utils/imaging/image.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/utils/imaging/image_fixtures.h"

namespace {

using namespace imagefixtures;
using utils::Image;
using utils::ImageFormat;

std::array<uint8_t, 4> pixel(const Image& image, int x, int y) {
    const uint8_t* p = &image.Pixels[(size_t(y) * image.Width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

void setPixel(Image& image, int x, int y, std::array<uint8_t, 4> rgba) {
    std::copy(rgba.begin(), rgba.end(), &image.Pixels[(size_t(y) * image.Width + x) * 4]);
}

// Every channel within `tolerance` of the expected colour.
::testing::AssertionResult near(std::array<uint8_t, 4> got, std::array<uint8_t, 4> want, int tolerance) {
    for (size_t c = 0; c < 4; ++c) {
        if (std::abs(int(got[c]) - int(want[c])) > tolerance) {
            return ::testing::AssertionFailure()
                   << "got (" << int(got[0]) << "," << int(got[1]) << "," << int(got[2]) << "," << int(got[3])
                   << ") want (" << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << ","
                   << int(want[3]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

std::string mustEncodePNG(const Image& image) {
    auto png = utils::EncodePNG(image);
    EXPECT_TRUE(png) << png.error().message();
    return png ? *png : std::string();
}

std::string mustEncodeJPEG(const Image& image, int quality = 90) {
    auto jpeg = utils::EncodeJPEG(image, quality);
    EXPECT_TRUE(jpeg) << jpeg.error().message();
    return jpeg ? *jpeg : std::string();
}

Image decoded(std::string_view bytes) {
    auto image = utils::DecodeImage(bytes);
    EXPECT_TRUE(image) << image.error().message();
    return image ? *image : Image{};
}

TEST(ImageCodecs, PNGRoundTripKeepsEveryPixelAndAlpha) {
    const Image source = Pattern(7, 5);
    const std::string png = mustEncodePNG(source);
    EXPECT_EQ(utils::SniffImageFormat(png), ImageFormat::PNG);
    auto info = utils::ReadImageInfo(png);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Width, 7);
    EXPECT_EQ(info->Height, 5);
    const Image back = decoded(png);
    EXPECT_EQ(back.Width, 7);
    EXPECT_EQ(back.Height, 5);
    EXPECT_EQ(back.Pixels, source.Pixels);
}

TEST(ImageCodecs, JPEGKeepsColoursAndPutsTransparencyOnWhite) {
    // Left half opaque red, right half fully transparent (its hidden colour is black), middle row of
    // the left half half-transparent blue.
    Image source = utils::MakeImage(32, 16, 255, 0, 0, 255);
    for (int y = 0; y < 16; ++y) {
        for (int x = 16; x < 32; ++x)
            setPixel(source, x, y, {0, 0, 0, 0});
    }
    for (int x = 0; x < 16; ++x) {
        for (int y = 0; y < 8; ++y)
            setPixel(source, x, y, {0, 0, 255, 128});
    }
    const std::string jpeg = mustEncodeJPEG(source, 95);
    EXPECT_EQ(utils::SniffImageFormat(jpeg), ImageFormat::JPEG);
    const Image back = decoded(jpeg);
    ASSERT_EQ(back.Width, 32);
    ASSERT_EQ(back.Height, 16);
    EXPECT_TRUE(near(pixel(back, 4, 12), {255, 0, 0, 255}, 12));
    EXPECT_TRUE(near(pixel(back, 27, 8), {255, 255, 255, 255}, 6));
    EXPECT_TRUE(near(pixel(back, 4, 3), {127, 127, 255, 255}, 12));  // half blue over white
}

TEST(ImageCodecs, EncodersRefuseBadInput) {
    const Image ok = utils::MakeImage(4, 4, 10, 20, 30);
    Image shortPixels = ok;
    shortPixels.Pixels.pop_back();
    for (const Image& bad : {Image{}, shortPixels, Image{0, 4, {}}}) {
        EXPECT_FALSE(utils::EncodePNG(bad));
        EXPECT_FALSE(utils::EncodeJPEG(bad, 80));
    }
    for (int quality : {0, 101, -5}) {
        auto r = utils::EncodeJPEG(ok, quality);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "invalid jpeg quality " + std::to_string(quality));
    }
}

TEST(ImageCodecs, JPEGQualityChangesSize) {
    Image noise = utils::MakeImage(64, 64);
    std::mt19937 gen(7);
    for (auto& byte : noise.Pixels)
        byte = uint8_t(gen());
    for (size_t i = 3; i < noise.Pixels.size(); i += 4)
        noise.Pixels[i] = 255;
    EXPECT_GT(mustEncodeJPEG(noise, 95).size(), mustEncodeJPEG(noise, 20).size() * 2);
}

TEST(ImageDecode, GIFGivesFirstFrameWithItsTransparency) {
    const std::array<RGB, 4> palette = {RGB{255, 0, 0}, RGB{0, 255, 0}, RGB{0, 0, 255}, RGB{9, 9, 9}};
    const std::vector<uint8_t> first = {0, 1, 2, 3, 2, 1};
    const std::vector<uint8_t> second = {1, 1, 1, 1, 1, 1};
    const std::string gif = GIF(3, 2, palette, {first, second}, 3);
    auto info = utils::ReadImageInfo(gif);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Format, ImageFormat::GIF);
    EXPECT_EQ(info->Width, 3);
    EXPECT_EQ(info->Height, 2);
    const Image image = decoded(gif);
    ASSERT_EQ(image.Width, 3);
    ASSERT_EQ(image.Height, 2);
    EXPECT_EQ(pixel(image, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(image, 1, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(image, 2, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(image, 0, 1)[3], 0);  // the transparent index
    EXPECT_EQ(pixel(image, 1, 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(image, 2, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST(ImageDecode, BMPRowsComeOutTopFirstWithoutPadding) {
    // Width 3: each 9-byte row carries 3 bytes of padding.
    Image source = Pattern(3, 4);
    for (size_t i = 3; i < source.Pixels.size(); i += 4)
        source.Pixels[i] = 255;
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        const std::string bmp = BMP24(source, topDown);
        auto info = utils::ReadImageInfo(bmp);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Format, ImageFormat::BMP);
        EXPECT_EQ(info->Height, 4);
        EXPECT_EQ(decoded(bmp).Pixels, source.Pixels);
    }
}

TEST(ImageDecode, ICOPicksTheLargestEntryAndAppliesItsMask) {
    const std::vector<RGB> palette = {RGB{0, 0, 0}, RGB{200, 10, 10}, RGB{10, 200, 10}};
    // 4x4, 4 bits per pixel: top row red, the rest green, the left column masked out.
    std::vector<uint8_t> indexes(16, 2);
    std::vector<bool> masked(16, false);
    for (int x = 0; x < 4; ++x)
        indexes[size_t(x)] = 1;
    for (int y = 0; y < 4; ++y)
        masked[size_t(y) * 4] = true;
    const Image small = utils::MakeImage(2, 2, 1, 2, 3);
    const std::string ico = ICO({{2, 2, 32, DIB32(small, std::vector<bool>(4, false), true)},
                                 {4, 4, 4, DIB4(4, 4, palette, indexes, masked)}});
    auto info = utils::ReadImageInfo(ico);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Format, ImageFormat::ICO);
    EXPECT_EQ(info->Width, 4);
    EXPECT_EQ(info->Height, 4);
    const Image image = decoded(ico);
    ASSERT_EQ(image.Width, 4);
    ASSERT_EQ(image.Height, 4);
    EXPECT_EQ(pixel(image, 1, 0), (std::array<uint8_t, 4>{200, 10, 10, 255}));
    EXPECT_EQ(pixel(image, 2, 3), (std::array<uint8_t, 4>{10, 200, 10, 255}));
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(pixel(image, 0, y)[3], 0) << "row " << y;
}

TEST(ImageDecode, ICOEntryKinds) {
    Image art = Pattern(5, 3);
    std::vector<bool> maskLeft(15, false);
    for (int y = 0; y < 3; ++y)
        maskLeft[size_t(y) * 5] = true;
    Image opaque = art;
    for (size_t i = 3; i < opaque.Pixels.size(); i += 4)
        opaque.Pixels[i] = 255;
    Image maskedOpaque = opaque;
    for (int y = 0; y < 3; ++y)
        maskedOpaque.Pixels[(size_t(y) * 5) * 4 + 3] = 0;

    struct Case {
        const char* name;
        std::string entry;
        const Image& want;
    };
    const std::vector<Case> cases = {
        // Real alpha wins over the mask.
        {"32-bit with alpha", DIB32(art, maskLeft, true), art},
        // No alpha at all: the mask decides.
        {"32-bit without alpha", DIB32(art, maskLeft, false), maskedOpaque},
        {"png entry", mustEncodePNG(art), art},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ico = ICO({{5, 3, 32, c.entry}});
        auto info = utils::ReadImageInfo(ico);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->Width, 5);
        EXPECT_EQ(info->Height, 3);
        const Image image = decoded(ico);
        if (c.want.Pixels.size() != image.Pixels.size()) {
            ADD_FAILURE() << "size " << image.Width << "x" << image.Height;
            continue;
        }
        for (size_t i = 0; i < image.Pixels.size(); i += 4) {
            // Fully transparent pixels may carry any colour.
            if (c.want.Pixels[i + 3] == 0) {
                EXPECT_EQ(image.Pixels[i + 3], 0) << "pixel " << i / 4;
                continue;
            }
            EXPECT_EQ(
                std::vector<uint8_t>(image.Pixels.begin() + long(i), image.Pixels.begin() + long(i) + 4),
                std::vector<uint8_t>(c.want.Pixels.begin() + long(i), c.want.Pixels.begin() + long(i) + 4))
                << "pixel " << i / 4;
        }
    }
}

TEST(ImageDecode, ReadsSizeFromTheHeaderAlone) {
    // Each file is cut right after the part that states the size: no pixel data is present.
    const std::string png = mustEncodePNG(Pattern(300, 20));
    std::string jpeg = mustEncodeJPEG(utils::MakeImage(40, 70, 1, 2, 3));
    jpeg.resize(jpeg.find("\xFF\xC0") + 11);
    const std::string gif = GIF(640, 2, {}, {}).substr(0, 13);
    const std::string bmp = BMP24(utils::MakeImage(3000, 1)).substr(0, 54);
    const std::string ico = ICO({{64, 64, 32, dibHeader(70, 80, 32)}});
    struct Case {
        std::string bytes;
        ImageFormat format;
        int width, height;
    };
    for (const Case& c : {Case{png.substr(0, 33), ImageFormat::PNG, 300, 20},
                          Case{jpeg, ImageFormat::JPEG, 40, 70}, Case{gif, ImageFormat::GIF, 640, 2},
                          Case{bmp, ImageFormat::BMP, 3000, 1}, Case{ico, ImageFormat::ICO, 70, 80}}) {
        SCOPED_TRACE(utils::ImageFormatName(c.format));
        auto info = utils::ReadImageInfo(c.bytes);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->Format, c.format);
        EXPECT_EQ(info->Width, c.width);
        EXPECT_EQ(info->Height, c.height);
    }
}

TEST(ImageDecode, RefusesABitmapShorterThanItsRows) {
    // A few bytes claiming a canvas under the pixel budget must not cost a full-size decode: the rows
    // of an uncompressed bitmap have a known length, and a file without them is cut off.
    std::string claimsMore = BMP24(utils::MakeImage(2, 2));
    claimsMore.replace(18, 8, std::string("\x02\x80\x00\x00\x90\x01\x00\x00", 8));  // 32770 x 400
    const std::string whole = BMP24(Pattern(5, 3));
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    for (const Case& c :
         {Case{"claims 13 M pixels in 70 bytes", claimsMore, false},
          Case{"one byte short", whole.substr(0, whole.size() - 1), false}, Case{"whole", whole, true}}) {
        SCOPED_TRACE(c.name);
        for (const auto& result : {utils::DecodeImage(c.bytes), utils::DecodeImageScaled(c.bytes, 96, 96)}) {
            EXPECT_EQ(result.has_value(), c.decodes);
            if (!result) {
                EXPECT_EQ(result.error().message(), "decode bmp: truncated image data");
            }
        }
    }
}

TEST(ImageDecode, RefusesAGIFCanvasItsDataCouldNeverFill) {
    // The reader fills the whole canvas: 3000 x 2000 from a few dozen bytes would cost 54 MB.
    const std::string whole =
        GIF(40, 30, {RGB{1, 2, 3}, RGB{}, RGB{}, RGB{}}, {std::vector<uint8_t>(1200, 0)});
    std::string claimsMore = whole;
    claimsMore.replace(6, 4, std::string("\xB8\x0B\xD0\x07", 4));  // 3000 x 2000
    for (const auto& result :
         {utils::DecodeImage(claimsMore), utils::DecodeImageScaled(claimsMore, 96, 64)}) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "decode gif: truncated image data");
    }
    EXPECT_TRUE(utils::DecodeImage(whole));
}

std::string withJPEGFrameSize(std::string jpeg, uint16_t width, uint16_t height) {
    const size_t sof = jpeg.find("\xFF\xC0");
    jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

TEST(ImageDecode, RefusesHugeCanvasesBeforeDecoding) {
    // Small files whose headers claim gigapixel canvases: the refusal names the size, which only the
    // guard in front of the decoders reports, so no decoder ever sized a buffer for them.
    std::string gif = GIF(2, 2, {}, {{0, 0, 0, 0}});
    gif[6] = gif[7] = gif[8] = gif[9] = char(0xFF);
    std::string bmp = BMP24(utils::MakeImage(2, 2));
    bmp.replace(18, 8, std::string("\x30\x75\x00\x00\x30\x75\x00\x00", 8));  // 30000 x 30000
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"png", PNGHeaderOnly(100000, 100000), "image too large: 100000x100000"},
        {"jpeg", withJPEGFrameSize(mustEncodeJPEG(utils::MakeImage(8, 8)), 65000, 65000),
         "image too large: 65000x65000"},
        {"gif", gif, "image too large: 65535x65535"},
        {"bmp", bmp, "image too large: 30000x30000"},
        {"ico", ICO({{0, 0, 32, dibHeader(100000, 100000, 32)}}), "image too large: 100000x100000"},
        {"png in ico", ICO({{0, 0, 32, PNGHeaderOnly(70000, 70000)}}), "image too large: 70000x70000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto full = utils::DecodeImage(c.bytes);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().message(), c.message);
        auto scaled = utils::DecodeImageScaled(c.bytes, 96, 96);
        ASSERT_FALSE(scaled);
        EXPECT_EQ(scaled.error().message(), c.message);
    }
    // The budget is the caller's: a 100x100 image passes at 10,000 pixels and fails at 9,999.
    const std::string png = mustEncodePNG(utils::MakeImage(100, 100));
    EXPECT_TRUE(utils::DecodeImage(png, 10'000));
    EXPECT_FALSE(utils::DecodeImage(png, 9'999));
}

TEST(ImageDecode, ScaledDecodeGivesFilesDecodedWholeASmallerBudget) {
    // 5000 x 4000 is within the pixel budget, but a GIF, a bitmap or a progressive JPEG of that size
    // is held whole before scaling: refused there, before any decoding. A baseline JPEG is decoded at
    // a reduced scale and gets the full budget.
    std::string gif = GIF(2, 2, {}, {{0, 0, 0, 0}});
    gif.replace(6, 4, std::string("\x88\x13\xA0\x0F", 4));
    std::string bmp = BMP24(utils::MakeImage(2, 2));
    bmp.replace(18, 8, std::string("\x88\x13\x00\x00\xA0\x0F\x00\x00", 8));
    tjhandle tj = tjInitCompress();
    const Image small = utils::MakeImage(16, 16, 10, 20, 30);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, small.Pixels.data(), 16, 0, 16, TJPF_RGBA, &out, &size, TJSAMP_420, 90,
                          TJFLAG_PROGRESSIVE),
              0);
    std::string progressive(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    const size_t sof = progressive.find("\xFF\xC2");
    ASSERT_NE(sof, std::string::npos);
    progressive.replace(sof + 5, 4, std::string("\x0F\xA0\x13\x88", 4));
    const std::string baseline = withJPEGFrameSize(mustEncodeJPEG(small), 5000, 4000);
    for (const auto& [name, bytes] :
         {std::pair{"gif", gif}, {"bmp", bmp}, {"progressive jpeg", progressive}}) {
        SCOPED_TRACE(name);
        auto scaled = utils::DecodeImageScaled(bytes, 96, 77);
        ASSERT_FALSE(scaled);
        EXPECT_EQ(scaled.error().message(), "image too large: 5000x4000");
    }
    auto scaled = utils::DecodeImageScaled(baseline, 96, 77);
    EXPECT_TRUE(scaled || scaled.error().message() != "image too large: 5000x4000");
}

TEST(ImageDecode, RefusesWhatIsNotAnImage) {
    const std::string png = mustEncodePNG(Pattern(20, 20));
    std::string corrupt = png;
    corrupt[png.size() / 2] ^= 0x55;
    struct Case {
        const char* name;
        std::string bytes;
    };
    for (const Case& c : {Case{"empty", ""}, Case{"text", "hello, world"},
                          Case{"riff webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)},
                          Case{"truncated png", png.substr(0, png.size() / 2)}, Case{"corrupt png", corrupt},
                          Case{"ico without entries", std::string("\0\0\1\0\0\0", 6)},
                          Case{"ico entry past the end", ICO({{4, 4, 32, "x"}}).substr(0, 22)}}) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(utils::DecodeImage(c.bytes));
        EXPECT_FALSE(utils::DecodeImageScaled(c.bytes, 10, 10));
    }
    auto unknown = utils::DecodeImage("hello");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message(), "unknown image format");
}

TEST(ImageDecode, CMYKJPEGComesOutAsRGB) {
    // Inverted (Adobe) CMYK as the decoder hands it back: red is C=255, M=0, Y=0, K=255.
    const int width = 16, height = 16;
    std::vector<unsigned char> cmyk(size_t(width) * height * 4);
    for (size_t i = 0; i < cmyk.size(); i += 4)
        cmyk[i] = 255, cmyk[i + 1] = 0, cmyk[i + 2] = 0, cmyk[i + 3] = 255;
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, cmyk.data(), width, 0, height, TJPF_CMYK, &out, &size, TJSAMP_444, 95, 0), 0);
    const std::string jpeg(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    const Image image = decoded(jpeg);
    ASSERT_EQ(image.Width, width);
    EXPECT_TRUE(near(pixel(image, 8, 8), {255, 0, 0, 255}, 6));
}

TEST(ImageScale, UniformColourStaysExactAtAnySize) {
    struct Case {
        int sw, sh, dw, dh;
    };
    for (const Case& c : {Case{40, 30, 7, 5}, Case{3, 3, 10, 10}, Case{1, 1000, 1, 96}, Case{1000, 1, 96, 1},
                          Case{97, 61, 96, 60}}) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        const Image out = utils::ResizeLanczos3(utils::MakeImage(c.sw, c.sh, 12, 130, 250, 200), c.dw, c.dh);
        ASSERT_EQ(out.Width, c.dw);
        ASSERT_EQ(out.Height, c.dh);
        for (size_t i = 0; i < out.Pixels.size(); i += 4) {
            ASSERT_TRUE(near({out.Pixels[i], out.Pixels[i + 1], out.Pixels[i + 2], out.Pixels[i + 3]},
                             {12, 130, 250, 200}, 1))
                << "pixel " << i / 4;
        }
    }
}

TEST(ImageScale, TransparentPixelsLendNoColour) {
    // Opaque red beside fully transparent green: after scaling, no visible pixel may turn greenish.
    Image source = utils::MakeImage(40, 20, 255, 0, 0, 255);
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x)
            setPixel(source, x, y, {0, 255, 0, 0});
    }
    const Image out = utils::ResizeLanczos3(source, 10, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 10; ++x) {
            const auto p = pixel(out, x, y);
            if (p[3] > 8) {
                EXPECT_LE(p[1], 2) << x << "," << y;
            }
        }
    }
    EXPECT_GT(pixel(out, 1, 2)[3], 240);
    EXPECT_LT(pixel(out, 8, 2)[3], 15);
}

TEST(ImageScale, AveragesDetailInsteadOfSkippingIt) {
    // A one-pixel checkerboard shrunk 8 times: point sampling would give pure black or white.
    Image board = utils::MakeImage(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const uint8_t v = (x + y) % 2 ? 255 : 0;
            setPixel(board, x, y, {v, v, v, 255});
        }
    }
    const Image out = utils::ResizeLanczos3(board, 8, 8);
    for (size_t i = 0; i < out.Pixels.size(); i += 4) {
        EXPECT_NEAR(out.Pixels[i], 128, 4) << "pixel " << i / 4;
    }
}

TEST(ImageScale, ScaledDecodeMatchesDecodeThenResize) {
    // The PNG path streams rows into the scaler; the result must be the same as scaling the whole
    // decoded image.
    const Image source = Pattern(230, 170);
    const std::string png = mustEncodePNG(source);
    auto streamed = utils::DecodeImageScaled(png, 96, 71);
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->Pixels, utils::ResizeLanczos3(source, 96, 71).Pixels);
    // An interlaced file brings each row in passes of some of its pixels: the same result.
    auto interlaced = utils::DecodeImageScaled(InterlacedPNG(source), 96, 71);
    ASSERT_TRUE(interlaced);
    EXPECT_EQ(interlaced->Pixels, streamed->Pixels);
    // A target equal to the image's size gives the image untouched.
    auto same = utils::DecodeImageScaled(png, 230, 170);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->Pixels, source.Pixels);

    // The JPEG path decodes at a reduced DCT scale first: close, not identical.
    Image big = utils::MakeImage(920, 680);
    for (int y = 0; y < 680; ++y) {
        for (int x = 0; x < 920; ++x)
            setPixel(big, x, y, {uint8_t(x * 255 / 919), uint8_t(y * 255 / 679), 90, 255});
    }
    const std::string jpeg = mustEncodeJPEG(big, 95);
    auto reduced = utils::DecodeImageScaled(jpeg, 46, 34);
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->Width, 46);
    ASSERT_EQ(reduced->Height, 34);
    const Image reference = utils::ResizeLanczos3(decoded(jpeg), 46, 34);
    for (size_t i = 0; i < reference.Pixels.size(); ++i) {
        ASSERT_NEAR(reduced->Pixels[i], reference.Pixels[i], 12) << "byte " << i;
    }
}

}  // namespace

namespace {

// The largest difference of any channel, and the mean over all channels, with colours weighted by
// alpha (as they show over black): the colour of a pixel that is nearly transparent does not show.
struct Difference {
    int largest = 0;
    double mean = 0;
};

Difference difference(const Image& a, const Image& b) {
    Difference d;
    if (a.Pixels.size() != b.Pixels.size() || a.Pixels.empty()) return {256, 256};
    const auto shown = [](const Image& image, size_t i) {
        const int alpha = image.Pixels[i | 3];
        return i % 4 == 3 ? alpha : (image.Pixels[i] * alpha + 127) / 255;
    };
    for (size_t i = 0; i < a.Pixels.size(); ++i) {
        const int delta = std::abs(shown(a, i) - shown(b, i));
        d.largest = std::max(d.largest, delta);
        d.mean += delta;
    }
    d.mean /= double(a.Pixels.size());
    return d;
}

TEST(ImageScale, BoxFirstStaysWithinAFewLevelsOfExactLanczos) {
    using Reduction = utils::Lanczos3Scaler::Reduction;
    struct Case {
        int sw, sh, dw, dh;
        bool boxed;  // a reduction of 4 times or more on some axis
    };
    for (const Case& c :
         {Case{800, 600, 96, 72, true}, Case{1001, 333, 96, 31, true}, Case{333, 1001, 31, 96, true},
          Case{385, 193, 96, 48, true}, Case{1200, 901, 95, 71, true}, Case{3, 4000, 1, 96, true},
          Case{4000, 3, 96, 1, true}, Case{97, 61, 96, 60, false}, Case{383, 299, 96, 75, false}}) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        const Image source = Photo(c.sw, c.sh);
        const Image exact = utils::ResizeLanczos3(source, c.dw, c.dh);
        const Image boxed = utils::ResizeLanczos3(source, c.dw, c.dh, Reduction::BoxFirst);
        ASSERT_EQ(boxed.Width, c.dw);
        ASSERT_EQ(boxed.Height, c.dh);
        const Difference d = difference(boxed, exact);
        if (!c.boxed) {
            EXPECT_EQ(boxed.Pixels, exact.Pixels);
            continue;
        }
        EXPECT_LE(d.largest, 10);
        EXPECT_LE(d.mean, 0.5);
        // Where a pixel shows, its own colour is close too: the transparent blue band lends no colour
        // to its neighbours through the boxes.
        for (size_t i = 0; i < boxed.Pixels.size(); i += 4) {
            if (boxed.Pixels[i + 3] < 64 || exact.Pixels[i + 3] < 64) continue;
            for (size_t k = i; k < i + 3; ++k)
                ASSERT_NEAR(boxed.Pixels[k], exact.Pixels[k], 10) << "pixel " << i / 4;
        }
    }
}

TEST(ImageScale, ScaledPNGDecodeBoxesRowsAsTheyComeInterlacedOrNot) {
    // Large enough for boxes of 5 x 5 source pixels, with a last box of 3 across and 2 down.
    const Image source = Photo(963, 587);
    auto streamed = utils::DecodeImageScaled(mustEncodePNG(source), 96, 58);
    ASSERT_TRUE(streamed) << streamed.error().message();
    EXPECT_EQ(streamed->Pixels,
              utils::ResizeLanczos3(source, 96, 58, utils::Lanczos3Scaler::Reduction::BoxFirst).Pixels);
    EXPECT_LE(difference(*streamed, utils::ResizeLanczos3(source, 96, 58)).largest, 10);
    // The passes of an interlaced file fill every box in pieces, out of order: the same picture, but
    // for the order in which the sums were added.
    auto interlaced = utils::DecodeImageScaled(InterlacedPNG(source), 96, 58);
    ASSERT_TRUE(interlaced) << interlaced.error().message();
    EXPECT_LE(difference(*interlaced, *streamed).largest, 1);
}

// The PNG's last chunk of the type changed by `edit` (its data), with a CRC that fits the new data
// unless `wrongCRC`.
std::string withLastChunk(std::string png, const char* type, void (*edit)(std::string&),
                          bool wrongCRC = false) {
    const auto lengthAt = [&png](size_t at) {
        return (size_t(uint8_t(png[at])) << 24) | (size_t(uint8_t(png[at + 1])) << 16) |
               (size_t(uint8_t(png[at + 2])) << 8) | uint8_t(png[at + 3]);
    };
    size_t last = std::string::npos;
    for (size_t at = 8; at + 12 <= png.size(); at += 12 + lengthAt(at)) {
        if (png.compare(at + 4, 4, type) == 0) last = at;
    }
    EXPECT_NE(last, std::string::npos);
    const size_t length = lengthAt(last);
    std::string data = png.substr(last + 8, length);
    edit(data);
    const std::string body = type + data;
    std::string chunk;
    put32BE(chunk, uint32_t(data.size()));
    chunk += body;
    put32BE(chunk, crc32(body) ^ (wrongCRC ? 1u : 0u));
    return png.replace(last, 12 + length, chunk);
}

TEST(ImageDecode, ScaledPNGDecodeSkipsTheDataChecksumsButNotTheData) {
    const std::string png = mustEncodePNG(Photo(120, 90));
    const Image intact = *utils::DecodeImageScaled(png, 40, 30);
    struct Case {
        const char* name;
        std::string bytes;
        bool samePicture;  // else: a decode error, or a picture of the size asked for
    };
    const std::vector<Case> cases = {
        {"wrong Adler-32", withLastChunk(png, "IDAT", [](std::string& d) { d.back() ^= 0x01; }), true},
        {"wrong CRC",
         withLastChunk(
             png, "IHDR", [](std::string&) {}, true),
         true},
        {"damaged data",
         withLastChunk(png, "IDAT", [](std::string& d) { d.replace(d.size() / 3, 40, 40, '\xFF'); }), false},
        {"cut data", withLastChunk(png, "IDAT", [](std::string& d) { d.resize(d.size() / 2); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The full decode checks everything, and says so.
        auto full = utils::DecodeImage(c.bytes);
        ASSERT_FALSE(full);
        EXPECT_TRUE(full.error().message().starts_with("decode png: ")) << full.error().message();
        auto scaled = utils::DecodeImageScaled(c.bytes, 40, 30);
        if (c.samePicture) {
            ASSERT_TRUE(scaled) << scaled.error().message();
            EXPECT_EQ(scaled->Pixels, intact.Pixels);
        } else if (scaled) {
            EXPECT_EQ(scaled->Width, 40);
            EXPECT_EQ(scaled->Height, 30);
        } else {
            EXPECT_TRUE(scaled.error().message().starts_with("decode png: ")) << scaled.error().message();
        }
    }
}

TEST(ImageDecode, ScaledPNGDecodeUndoesEveryFilterOfRGBAndRGBA) {
    const Image source = Photo(611, 407);
    struct Case {
        const char* name;
        int filters;
    };
    for (const bool rgb : {false, true}) {
        for (const Case& c :
             {Case{"none", SPNG_FILTER_CHOICE_NONE}, Case{"sub", SPNG_FILTER_CHOICE_SUB},
              Case{"up", SPNG_FILTER_CHOICE_UP}, Case{"average", SPNG_FILTER_CHOICE_AVG},
              Case{"paeth", SPNG_FILTER_CHOICE_PAETH}, Case{"mixed", SPNG_FILTER_CHOICE_ALL}}) {
            SCOPED_TRACE(std::string(rgb ? "rgb " : "rgba ") + c.name);
            const std::string png = SpngPNG(source, rgb, c.filters, false);
            ASSERT_FALSE(png.empty());
            auto scaled = utils::DecodeImageScaled(png, 96, 64);
            ASSERT_TRUE(scaled) << scaled.error().message();
            // libspng's full decode, which checks everything, is the reference.
            EXPECT_EQ(scaled->Pixels,
                      utils::ResizeLanczos3(decoded(png), 96, 64, utils::Lanczos3Scaler::Reduction::BoxFirst)
                          .Pixels);
        }
    }
}

std::string pngChunk(std::string_view type, std::string_view data) {
    std::string out;
    put32BE(out, uint32_t(data.size()));
    const std::string body = std::string(type) + std::string(data);
    out += body;
    put32BE(out, crc32(body));
    return out;
}

std::string deflated(std::string_view raw) {
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                        reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(ImageDecode, ScaledPNGDecodeReportsBadImageData) {
    // 300 x 200 RGBA rows, unfiltered, as the file's data stream holds them.
    const auto rows = [](int count, int badFilterAt = -1) {
        std::string raw;
        for (int y = 0; y < count; ++y) {
            raw += char(y == badFilterAt ? 5 : 0);
            raw += std::string(300 * 4, char(y));
        }
        return raw;
    };
    const std::string good = PNGHeaderOnly(300, 200, deflated(rows(200)));
    ASSERT_TRUE(utils::DecodeImageScaled(good, 96, 64));
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;  // nullptr: any "decode png: " message
    };
    for (const Case& c :
         {Case{"unknown filter", PNGHeaderOnly(300, 200, deflated(rows(200, 100))),
               "decode png: invalid scanline filter"},
          Case{"too few rows", PNGHeaderOnly(300, 200, deflated(rows(150))),
               "decode png: truncated image data"},
          Case{"cut in the data", good.substr(0, good.size() / 2), "decode png: truncated image data"},
          Case{"not deflate", PNGHeaderOnly(300, 200, std::string(5000, '\x7F')), nullptr}}) {
        SCOPED_TRACE(c.name);
        auto scaled = utils::DecodeImageScaled(c.bytes, 96, 64);
        ASSERT_FALSE(scaled);
        if (c.message != nullptr) {
            EXPECT_EQ(scaled.error().message(), c.message);
        } else {
            EXPECT_TRUE(scaled.error().message().starts_with("decode png: ")) << scaled.error().message();
        }
    }
}

TEST(ImageDecode, ScaledPNGDecodeKeepsAnRGBFilesTransparentColour) {
    // Left half the key colour that the transparency chunk names, right half red.
    Image source = utils::MakeImage(400, 100, 255, 0, 0);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x)
            setPixel(source, x, y, {0, 0, 255, 255});
    }
    std::string png = SpngPNG(source, true, SPNG_FILTER_CHOICE_ALL, false);
    png.insert(33, pngChunk("tRNS", std::string("\0\0\0\0\0\xFF", 6)));
    auto scaled = utils::DecodeImageScaled(png, 96, 24);
    ASSERT_TRUE(scaled) << scaled.error().message();
    EXPECT_EQ(pixel(*scaled, 10, 12)[3], 0);
    EXPECT_TRUE(near(pixel(*scaled, 85, 12), {255, 0, 0, 255}, 2));
}

// The PNG with its image data cut into chunks of `size` bytes.
std::string rechunked(const std::string& png, size_t size) {
    std::string data, before, after;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t(uint8_t(png[at])) << 24) | (size_t(uint8_t(png[at + 1])) << 16) |
                              (size_t(uint8_t(png[at + 2])) << 8) | uint8_t(png[at + 3]);
        const std::string chunk = png.substr(at, 12 + length);
        if (chunk.compare(4, 4, "IDAT") == 0) {
            data += chunk.substr(8, length);
        } else {
            (data.empty() ? before : after) += chunk;
        }
        at += 12 + length;
    }
    std::string out = png.substr(0, 8) + before;
    for (size_t at = 0; at < data.size(); at += size)
        out += pngChunk("IDAT", std::string_view(data).substr(at, size));
    return out + after;
}

TEST(ImageDecode, ScaledPNGDecodeReadsTheDataHoweverItIsChunked) {
    const Image source = Photo(611, 407);
    const std::string png = mustEncodePNG(source);
    const Image reference = utils::ResizeLanczos3(source, 96, 64, utils::Lanczos3Scaler::Reduction::BoxFirst);
    for (const size_t size : {size_t(1), size_t(1000), size_t(65536), size_t(100'000), png.size()}) {
        SCOPED_TRACE(size);
        auto scaled = utils::DecodeImageScaled(rechunked(png, size), 96, 64);
        ASSERT_TRUE(scaled) << scaled.error().message();
        EXPECT_EQ(scaled->Pixels, reference.Pixels);
    }
}

}  // namespace
