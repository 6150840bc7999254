#include "app/utils/imaging/image.h"
#include "app/utils/imaging/image_internal.h"

#include <spng.h>
#include <stb_image.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace utils {
namespace {

// PNG text and ICC chunks are inflated by the decoder; this bounds what they may take.
constexpr size_t kPNGChunkCacheLimit = 64u << 20;

uint32_t be16(std::string_view b, size_t at) {
    return (uint32_t{uint8_t(b[at])} << 8) | uint8_t(b[at + 1]);
}
uint32_t le16(std::string_view b, size_t at) {
    return uint8_t(b[at]) | (uint32_t{uint8_t(b[at + 1])} << 8);
}
uint32_t le32(std::string_view b, size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

const unsigned char* bytePtr(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

bool validImage(const Image& image) {
    return image.Width > 0 && image.Height > 0 &&
           image.Pixels.size() == size_t(image.Width) * size_t(image.Height) * 4;
}

Result<ImageInfo> sized(ImageFormat format, int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX) {
        return Fail(std::string("invalid ") + ImageFormatName(format) + " header");
    }
    return ImageInfo{format, int(width), int(height)};
}

Result<ImageInfo> readPNGInfo(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return Fail("invalid png header");
    return sized(ImageFormat::PNG, be32(b, 16), be32(b, 20));
}

// Start-of-frame markers carry the size; DHT (C4), JPG (C8) and DAC (CC) share their range.
bool isStartOfFrame(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

struct JPEGFrame {
    uint8_t marker = 0;
    size_t at = 0;  // the frame header's length field
};

// The first start-of-frame segment, read past the segments before it.
std::optional<JPEGFrame> findJPEGFrame(std::string_view b) {
    size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (uint8_t(b[pos]) != 0xFF) break;
        const uint8_t marker = uint8_t(b[pos + 1]);
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        pos += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length field
        if (marker == 0xD9 || marker == 0xDA) break;  // image data before any frame header
        const uint32_t length = be16(b, pos);
        if (length < 2) break;
        if (isStartOfFrame(marker)) {
            if (pos + 7 > b.size()) break;
            return JPEGFrame{marker, pos};
        }
        pos += length;
    }
    return std::nullopt;
}

Result<ImageInfo> readJPEGInfo(std::string_view b) {
    const std::optional<JPEGFrame> frame = findJPEGFrame(b);
    if (!frame) return Fail("invalid jpeg header");
    return sized(ImageFormat::JPEG, be16(b, frame->at + 5), be16(b, frame->at + 3));
}

// A progressive file keeps the coefficients of the whole image until its last scan, whatever the
// output scale.
bool isProgressiveJPEG(std::string_view b) {
    const std::optional<JPEGFrame> frame = findJPEGFrame(b);
    return frame &&
           (frame->marker == 0xC2 || frame->marker == 0xC6 || frame->marker == 0xCA || frame->marker == 0xCE);
}

Result<ImageInfo> readGIFInfo(std::string_view b) {
    if (b.size() < 10) return Fail("invalid gif header");
    return sized(ImageFormat::GIF, le16(b, 6), le16(b, 8));
}

Result<ImageInfo> readBMPInfo(std::string_view b) {
    if (b.size() < 26) return Fail("invalid bmp header");
    const uint32_t headerSize = le32(b, 14);
    if (headerSize == 12) return sized(ImageFormat::BMP, le16(b, 18), le16(b, 20));
    if (headerSize < 16) return Fail("invalid bmp header");
    const int64_t height = int32_t(le32(b, 22));  // negative: rows stored top-down
    return sized(ImageFormat::BMP, int32_t(le32(b, 18)), height < 0 ? -height : height);
}

// ---- PNG (libspng) ----

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngCtx = std::unique_ptr<spng_ctx, SpngFree>;

std::unexpected<Error> pngFailure(const char* what, int rc) {
    return Fail(std::string(what) + ": " + spng_strerror(rc));
}

// How much of the file's own checking a decode does.
enum class PNGChecks { All, DataOnly };

// DataOnly skips the checksums of the image (the CRC of the header, palette and data chunks, and the
// zlib stream's Adler-32), a tenth of the decode: damage to the compressed data still fails the
// decode in nearly every case, and damage that inflates cleanly gives a picture of the stated size
// with some wrong pixels. Ancillary chunks keep their check (a damaged one is dropped).
Result<SpngCtx> openPNG(std::string_view bytes, int64_t maxPixels, spng_ihdr& ihdr,
                        PNGChecks checks = PNGChecks::All) {
    SpngCtx ctx(spng_ctx_new(checks == PNGChecks::DataOnly ? SPNG_CTX_IGNORE_ADLER32 : 0));
    if (!ctx) return Fail("decode png: out of memory");
    if (checks == PNGChecks::DataOnly) spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(ctx.get(), INT32_MAX, kPNGChunkCacheLimit);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()); rc != 0) {
        return pngFailure("decode png", rc);
    }
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != 0) return pngFailure("decode png", rc);
    if (auto ok = checkPixelBudget(ihdr.width, ihdr.height, maxPixels); !ok)
        return std::unexpected(ok.error());
    return ctx;
}

Result<Image> decodePNG(std::string_view bytes, int64_t maxPixels) {
    spng_ihdr ihdr{};
    auto ctx = openPNG(bytes, maxPixels, ihdr);
    if (!ctx) return std::unexpected(ctx.error());
    Image image{int(ihdr.width), int(ihdr.height), {}};
    image.Pixels.resize(size_t(ihdr.width) * ihdr.height * 4);
    const int rc = spng_decode_image(ctx->get(), image.Pixels.data(), image.Pixels.size(), SPNG_FMT_RGBA8,
                                     SPNG_DECODE_TRNS);
    if (rc != 0) return pngFailure("decode png", rc);
    return image;
}

// Where the pixels of each pass of an interlaced (Adam7) image start in a row, and their spacing.
constexpr int kAdam7First[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kAdam7Step[7] = {8, 8, 4, 4, 2, 2, 1};

// Rows go straight into the scaler, so the full-size image is never held; an interlaced file brings
// each row in up to seven passes, each with some of its pixels.
Result<Image> decodePNGScaled(std::string_view bytes, int width, int height, int64_t maxPixels) {
    spng_ihdr ihdr{};
    auto ctx = openPNG(bytes, maxPixels, ihdr, PNGChecks::DataOnly);
    if (!ctx) return std::unexpected(ctx.error());
    if (int(ihdr.width) == width && int(ihdr.height) == height) return decodePNG(bytes, maxPixels);
    if (const std::optional<PlainPNG> plain = findPlainPNG(bytes))
        return decodePlainPNGScaled(*plain, width, height);
    int rc =
        spng_decode_image(ctx->get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (rc != 0) return pngFailure("decode png", rc);
    Lanczos3Scaler scaler(int(ihdr.width), int(ihdr.height), width, height,
                          Lanczos3Scaler::Reduction::BoxFirst);
    std::vector<uint8_t> row(size_t(ihdr.width) * 4);
    const bool interlaced = ihdr.interlace_method != 0;
    uint32_t lastRow = 0;
    while (rc != SPNG_EOI) {
        spng_row_info info{};
        if (rc = spng_get_row_info(ctx->get(), &info); rc == SPNG_EOI) break;
        if (rc != 0) return pngFailure("decode png", rc);
        rc = spng_decode_row(ctx->get(), row.data(), row.size());
        if (rc != 0 && rc != SPNG_EOI) return pngFailure("decode png", rc);
        const size_t pass = interlaced ? size_t(std::clamp(info.pass, 0, 6)) : 6;
        scaler.AddPixels(int(info.row_num), row.data(), kAdam7First[pass], kAdam7Step[pass]);
        lastRow = info.row_num;
    }
    if (!interlaced && lastRow + 1 < ihdr.height) return Fail("decode png: truncated image data");
    return scaler.Finish();
}

// ---- JPEG (TurboJPEG) ----

struct TJDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TJHandle = std::unique_ptr<void, TJDestroy>;

std::unexpected<Error> jpegFailure(const char* what, void* handle) {
    return Fail(std::string(what) + ": " + tjGetErrorStr2(handle));
}

// The smallest DCT scale (1/8 to 1) whose output still covers min(image, wanted) on both axes.
tjscalingfactor pickScale(int width, int height, int wantWidth, int wantHeight) {
    tjscalingfactor best{1, 1};
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int64_t bestArea = int64_t(width) * height;
    for (int i = 0; factors != nullptr && i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (f.num > f.denom) continue;
        const int w = TJSCALED(width, f), h = TJSCALED(height, f);
        if (w < std::min(width, wantWidth) || h < std::min(height, wantHeight)) continue;
        if (int64_t(w) * h < bestArea) best = f, bestArea = int64_t(w) * h;
    }
    return best;
}

// Adobe CMYK files store the channels inverted, which is what the decoder hands back.
void invertedCMYKToRGBA(std::vector<uint8_t>& pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned k = pixels[i + 3];
        for (size_t c = 0; c < 3; ++c)
            pixels[i + c] = uint8_t((pixels[i + c] * k + 127) / 255);
        pixels[i + 3] = 255;
    }
}

Result<Image> decodeJPEG(std::string_view bytes, int wantWidth, int wantHeight, int64_t maxPixels) {
    TJHandle tj(tjInitDecompress());
    if (!tj) return jpegFailure("decode jpeg", nullptr);
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), bytePtr(bytes), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return jpegFailure("decode jpeg", tj.get());
    }
    if (auto ok = checkPixelBudget(width, height, maxPixels); !ok) return std::unexpected(ok.error());
    const tjscalingfactor scale = pickScale(width, height, wantWidth, wantHeight);
    Image image{TJSCALED(width, scale), TJSCALED(height, scale), {}};
    image.Pixels.resize(size_t(image.Width) * size_t(image.Height) * 4);
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // A progressive file with hundreds of scans costs a full pass each: refuse it.
    const int rc = tjDecompress2(tj.get(), bytePtr(bytes), bytes.size(), image.Pixels.data(), image.Width, 0,
                                 image.Height, cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS);
    // A warning (a truncated or slightly damaged file) still leaves a usable picture.
    if (rc != 0 && tjGetErrorCode(tj.get()) != TJERR_WARNING) return jpegFailure("decode jpeg", tj.get());
    if (cmyk) invertedCMYKToRGBA(image.Pixels);
    return image;
}

// ---- GIF and BMP (stb_image) ----

// The bitmap reader fills rows past the end of a file with zeros, so a file of a few bytes that
// claims a canvas just under the pixel budget would cost a full-size decode (and the scaling after
// it). Uncompressed pixel data has a known length: a file shorter than its rows is refused, as a
// cut-off PNG is.
Status checkBMPPixelData(std::string_view b) {
    if (b.size() < 34) return {};  // too short for these fields: stb reports the header itself
    const uint32_t headerSize = le32(b, 14);
    if (headerSize < 40) return {};
    const uint32_t compression = le32(b, 30);
    constexpr uint32_t kRGB = 0, kBitfields = 3, kAlphaBitfields = 6;
    if (compression != kRGB && compression != kBitfields && compression != kAlphaBitfields) return {};
    const int64_t width = std::abs(int64_t(int32_t(le32(b, 18))));
    const int64_t height = std::abs(int64_t(int32_t(le32(b, 22))));
    const int64_t bitsPerPixel = le16(b, 28);
    const int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    const int64_t end = int64_t(le32(b, 10)) + rowBytes * height;
    if (int64_t(b.size()) < end) return Fail("decode bmp: truncated image data");
    return {};
}

struct STBPixels {
    std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> rgba{nullptr, &stbi_image_free};
    int width = 0, height = 0;
};

// A GIF's first frame is LZW data, which gives at most about 2,730 pixels a byte (12-bit codes, each
// at most 4,096 pixels long). The reader fills the whole canvas, however little of it the data covers:
// a canvas that the file could never fill is refused, so that a few bytes cannot cost a full-size
// canvas.
constexpr int64_t kMaxGIFPixelsPerByte = 4096;

Status checkGIFCanvas(std::string_view b, int64_t width, int64_t height) {
    if (width * height > int64_t(b.size()) * kMaxGIFPixelsPerByte)
        return Fail("decode gif: truncated image data");
    return {};
}

Result<STBPixels> loadWithSTB(std::string_view bytes, ImageFormat format, int64_t maxPixels) {
    const std::string what = std::string("decode ") + ImageFormatName(format);
    if (bytes.size() > INT_MAX) return Fail(what + ": file too large");
    const int length = int(bytes.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytePtr(bytes), length, &width, &height, &channels)) {
        return Fail(what + ": " + stbi_failure_reason());
    }
    // The bitmap reader reports a top-down image's height as negative.
    if (auto ok = checkPixelBudget(std::abs(width), std::abs(height), maxPixels); !ok) {
        return std::unexpected(ok.error());
    }
    const Status complete = format == ImageFormat::BMP
                                ? checkBMPPixelData(bytes)
                                : checkGIFCanvas(bytes, std::abs(width), std::abs(height));
    if (!complete) return std::unexpected(complete.error());
    STBPixels pixels;
    pixels.rgba.reset(
        stbi_load_from_memory(bytePtr(bytes), length, &pixels.width, &pixels.height, &channels, 4));
    if (!pixels.rgba) return Fail(what + ": " + stbi_failure_reason());
    return pixels;
}

Result<Image> decodeWithSTB(std::string_view bytes, ImageFormat format, int64_t maxPixels) {
    auto pixels = loadWithSTB(bytes, format, maxPixels);
    if (!pixels) return std::unexpected(pixels.error());
    Image image{pixels->width, pixels->height, {}};
    image.Pixels.assign(pixels->rgba.get(),
                        pixels->rgba.get() + size_t(image.Width) * size_t(image.Height) * 4);
    return image;
}

// The decoder's own buffer goes into the scaler: the full-size image is held once, not twice.
Result<Image> decodeWithSTBScaled(std::string_view bytes, ImageFormat format, int width, int height,
                                  int64_t maxPixels) {
    auto pixels = loadWithSTB(bytes, format, maxPixels);
    if (!pixels) return std::unexpected(pixels.error());
    if (pixels->width == width && pixels->height == height) return decodeWithSTB(bytes, format, maxPixels);
    Lanczos3Scaler scaler(pixels->width, pixels->height, width, height, Lanczos3Scaler::Reduction::BoxFirst);
    const size_t stride = size_t(pixels->width) * 4;
    for (int y = 0; y < pixels->height; ++y)
        scaler.AddRow(pixels->rgba.get() + size_t(y) * stride);
    return scaler.Finish();
}

std::string compositeOnWhite(const Image& image) {
    std::string rgb(size_t(image.Width) * size_t(image.Height) * 3, '\0');
    for (size_t i = 0, o = 0; i < image.Pixels.size(); i += 4, o += 3) {
        const unsigned a = image.Pixels[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            rgb[o + c] = char((image.Pixels[i + c] * a + 255 * (255 - a) + 127) / 255);
        }
    }
    return rgb;
}

}  // namespace

const char* ImageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::PNG:
            return "png";
        case ImageFormat::JPEG:
            return "jpeg";
        case ImageFormat::GIF:
            return "gif";
        case ImageFormat::BMP:
            return "bmp";
        case ImageFormat::ICO:
            return "ico";
        case ImageFormat::Unknown:
            break;
    }
    return "unknown";
}

Image MakeImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Image image{width, height, {}};
    image.Pixels.resize(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
    for (size_t i = 0; i < image.Pixels.size(); i += 4) {
        image.Pixels[i] = r, image.Pixels[i + 1] = g, image.Pixels[i + 2] = b, image.Pixels[i + 3] = a;
    }
    return image;
}

Status checkPixelBudget(int64_t width, int64_t height, int64_t maxPixels) {
    if (width <= 0 || height <= 0) return Fail("invalid image size");
    if (width > INT_MAX || height > INT_MAX || width * height > maxPixels) {
        return Fail("image too large: " + std::to_string(width) + "x" + std::to_string(height));
    }
    return {};
}

ImageFormat SniffImageFormat(std::string_view b) {
    if (b.starts_with(kPNGSignature)) return ImageFormat::PNG;
    if (b.starts_with("\xFF\xD8\xFF")) return ImageFormat::JPEG;
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageFormat::GIF;
    if (b.starts_with("BM")) return ImageFormat::BMP;
    if (b.starts_with(std::string_view("\0\0\1\0", 4))) return ImageFormat::ICO;
    return ImageFormat::Unknown;
}

Result<ImageInfo> ReadImageInfo(std::string_view bytes) {
    switch (SniffImageFormat(bytes)) {
        case ImageFormat::PNG:
            return readPNGInfo(bytes);
        case ImageFormat::JPEG:
            return readJPEGInfo(bytes);
        case ImageFormat::GIF:
            return readGIFInfo(bytes);
        case ImageFormat::BMP:
            return readBMPInfo(bytes);
        case ImageFormat::ICO:
            return readICOInfo(bytes);
        case ImageFormat::Unknown:
            break;
    }
    return Fail("unknown image format");
}

Result<Image> DecodeImage(std::string_view bytes, int64_t maxPixels) {
    auto info = ReadImageInfo(bytes);
    if (!info) return std::unexpected(info.error());
    if (auto ok = checkPixelBudget(info->Width, info->Height, maxPixels); !ok) {
        return std::unexpected(ok.error());
    }
    switch (info->Format) {
        case ImageFormat::PNG:
            return decodePNG(bytes, maxPixels);
        case ImageFormat::JPEG:
            return decodeJPEG(bytes, INT_MAX, INT_MAX, maxPixels);
        case ImageFormat::GIF:
        case ImageFormat::BMP:
            return decodeWithSTB(bytes, info->Format, maxPixels);
        case ImageFormat::ICO:
            return decodeICO(bytes, maxPixels);
        case ImageFormat::Unknown:
            break;
    }
    return Fail("unknown image format");
}

Result<Image> DecodeImageScaled(std::string_view bytes, int width, int height, int64_t maxPixels) {
    if (width < 1 || height < 1) return Fail("invalid target size");
    auto info = ReadImageInfo(bytes);
    if (!info) return std::unexpected(info.error());
    if (auto ok = checkPixelBudget(info->Width, info->Height, maxPixels); !ok) {
        return std::unexpected(ok.error());
    }
    const int64_t whole = std::min(maxPixels, kMaxWholeDecodePixels);
    switch (info->Format) {
        case ImageFormat::PNG:
            return decodePNGScaled(bytes, width, height, maxPixels);
        case ImageFormat::GIF:
        case ImageFormat::BMP:
            return decodeWithSTBScaled(bytes, info->Format, width, height, whole);
        case ImageFormat::JPEG:
        case ImageFormat::ICO:
            break;
        case ImageFormat::Unknown:
            return Fail("unknown image format");
    }
    // Three times the target keeps enough detail for the Lanczos pass after the DCT reduction.
    auto image = info->Format == ImageFormat::JPEG
                     ? decodeJPEG(bytes, std::min(width, INT_MAX / 3) * 3, std::min(height, INT_MAX / 3) * 3,
                                  isProgressiveJPEG(bytes) ? whole : maxPixels)
                     : decodeICO(bytes, whole);
    if (!image || (image->Width == width && image->Height == height)) return image;
    return ResizeLanczos3(*image, width, height, Lanczos3Scaler::Reduction::BoxFirst);
}

Result<std::string> EncodeJPEG(const Image& image, int quality) {
    if (!validImage(image)) return Fail("invalid image");
    if (quality < 1 || quality > 100) return Fail("invalid jpeg quality " + std::to_string(quality));
    const std::string rgb = compositeOnWhite(image);
    TJHandle tj(tjInitCompress());
    if (!tj) return jpegFailure("encode jpeg", nullptr);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj.get(), bytePtr(rgb), image.Width, 0, image.Height, TJPF_RGB, &out, &size,
                               TJSAMP_420, quality, 0);
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
    if (rc != 0) return jpegFailure("encode jpeg", tj.get());
    return std::string(reinterpret_cast<const char*>(out), size);
}

Result<std::string> EncodePNG(const Image& image) {
    if (!validImage(image)) return Fail("invalid image");
    SpngCtx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return Fail("encode png: out of memory");
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{
        uint32_t(image.Width), uint32_t(image.Height), 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    if (int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != 0) return pngFailure("encode png", rc);
    if (int rc = spng_encode_image(ctx.get(), image.Pixels.data(), image.Pixels.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
        rc != 0) {
        return pngFailure("encode png", rc);
    }
    size_t size = 0;
    int rc = 0;
    std::unique_ptr<void, decltype(&std::free)> out(spng_get_png_buffer(ctx.get(), &size, &rc), &std::free);
    if (!out) return pngFailure("encode png", rc);
    return std::string(static_cast<const char*>(out.get()), size);
}

}  // namespace utils
