#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"

// The image toolkit: decoding by content (PNG, JPEG, GIF first frame, BMP, ICO), header-only size
// reading, Lanczos3 scaling, and JPEG and PNG encoding. Every decoder refuses an image whose header
// states more pixels than the caller allows before it takes any pixel memory, so a small file that
// claims a huge canvas (a decompression bomb) costs nothing.
namespace utils {

// The most pixels a decode accepts unless the caller says otherwise: about 50 megapixels, 200 MB of
// RGBA.
inline constexpr int64_t kMaxImagePixels = 50'000'000;

enum class ImageFormat { Unknown, PNG, JPEG, GIF, BMP, ICO };

// "png", "jpeg", "gif", "bmp", "ico" or "unknown".
const char* ImageFormatName(ImageFormat format);

// 8-bit RGBA with straight (not premultiplied) alpha, rows top to bottom, no padding between rows.
struct Image {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;  // Width * Height * 4 bytes
};

// A width x height image of one colour.
Image MakeImage(int width, int height, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0, uint8_t a = 255);

struct ImageInfo {
    ImageFormat Format = ImageFormat::Unknown;
    int Width = 0;
    int Height = 0;
};

// The format from the first bytes, whatever the file's name says.
ImageFormat SniffImageFormat(std::string_view bytes);

// Format and dimensions read from the header alone; no pixel data is decoded. For an ICO, the size of
// the entry that a decode would pick, read from that entry's own header.
Result<ImageInfo> ReadImageInfo(std::string_view bytes);

// The whole image at full size. Fails with "image too large: WxH" when the header states more than
// `maxPixels` pixels.
Result<Image> DecodeImage(std::string_view bytes, int64_t maxPixels = kMaxImagePixels);

// The image scaled to exactly width x height (Lanczos3), without holding more of it than needed: a
// JPEG is decoded at the smallest DCT scale that still gives at least three times the target size,
// and the rows of a non-interlaced PNG go into the scaler as they are decoded. A target equal to the
// image's own size gives the image unscaled.
Result<Image> DecodeImageScaled(std::string_view bytes, int width, int height,
                                int64_t maxPixels = kMaxImagePixels);

// Separable Lanczos resampling (radius 3, widened by the reduction factor when shrinking). Colours
// are weighted by alpha while filtering, so fully transparent pixels lend no colour to their
// neighbours. `width` and `height` are at least 1.
Image ResizeLanczos3(const Image& source, int width, int height);

// The same scaling fed one source row at a time, top to bottom, so that a decoder need not hold the
// whole source image: only the horizontally scaled rows are kept.
class Lanczos3Scaler {
  public:
    Lanczos3Scaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
    // `rgba` holds srcWidth * 4 bytes. Rows beyond srcHeight are ignored.
    void AddRow(const uint8_t* rgba);
    // The scaled image; rows never added count as transparent.
    Image Finish() const;

    struct Axis {
        std::vector<int> start;      // first source index of each destination index
        std::vector<int> count;      // source indexes used by each destination index
        std::vector<float> weights;  // `taps` weights per destination index, zero-padded
        int taps = 0;
    };

  private:
    int srcWidth_, srcHeight_, dstWidth_, dstHeight_;
    Axis horizontal_, vertical_;
    std::vector<float> premultiplied_;  // one source row, alpha-weighted
    std::vector<float> rows_;           // srcHeight rows of dstWidth * 4 values
    int rowsAdded_ = 0;
};

// A baseline JPEG (4:2:0) of the given quality (1 to 100). JPEG has no alpha: transparent and
// translucent pixels are composited on white first.
Result<std::string> EncodeJPEG(const Image& image, int quality);

// An 8-bit RGBA PNG with the encoder's default compression.
Result<std::string> EncodePNG(const Image& image);

}  // namespace utils
