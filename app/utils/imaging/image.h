#pragma once

#include <cstdint>
#include <map>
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
// The most pixels a scaled decode accepts from a file that is decoded whole before scaling (GIF, BMP,
// ICO, progressive JPEG), as the full-size image is held for a moment: about 16 megapixels.
inline constexpr int64_t kMaxWholeDecodePixels = 16'000'000;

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

// The image scaled to exactly width x height (box averaging down to about twice the target, then
// Lanczos3), without holding more of it than needed: a JPEG is decoded at the smallest DCT scale
// that still gives at least three times the target size, and the rows of a PNG go into the scaler
// as they are decoded (an 8-bit RGB or RGBA one inflated on a second thread meanwhile). GIF, BMP,
// ICO and progressive JPEG files are decoded whole first and get at most kMaxWholeDecodePixels of
// the budget. A target equal to the image's own size gives the image unscaled. A PNG's checksums
// are not checked here (damaged data still fails in nearly every case, else gives some wrong
// pixels); DecodeImage checks them.
Result<Image> DecodeImageScaled(std::string_view bytes, int width, int height,
                                int64_t maxPixels = kMaxImagePixels);

// Separable Lanczos3 scaling fed one source row at a time, so that a decoder need not hold the
// whole source image. Memory follows the destination size and the source width, never the source
// height: weights are computed as rows arrive and each row is added into the destination rows it
// touches.
class Lanczos3Scaler {
  public:
    // Exact filters every source pixel with the widened kernel. BoxFirst first averages integer boxes
    // of source pixels as they arrive, down to about twice the target, and filters those: several
    // times cheaper for a large reduction, within a few levels of Exact. Either is exact for
    // reductions of less than 4 times.
    enum class Reduction { Exact, BoxFirst };

    Lanczos3Scaler(int srcWidth, int srcHeight, int dstWidth, int dstHeight,
                   Reduction reduction = Reduction::Exact);
    // The next source row, top to bottom: `rgba` holds srcWidth * 4 bytes. Rows beyond srcHeight are
    // ignored.
    void AddRow(const uint8_t* rgba);
    // Source row `y`, in any order, of which only the pixels x = first, first + step, ... are taken
    // (the passes of an interlaced image); `rgba` is the whole row's width.
    void AddPixels(int y, const uint8_t* rgba, int first, int step);
    // The scaled image; pixels never added count as transparent. Called once, after the last row.
    Image Finish();

    // One direction of the filter, over boxes of `box` source samples (1 when there is no box
    // averaging; the last box may hold fewer).
    struct Axis {
        double scale = 1;    // source samples per destination index
        double stretch = 1;  // the kernel's widening, in boxes
        int box = 1, src = 1;
        std::vector<int> lo, hi;  // the boxes [lo, hi) that each destination index reads
        float weight(int dst, int k) const;
        std::vector<float> norms() const;  // per destination index, 1 / the sum of its weights
    };

  private:
    // Box sums of one row of boxes still gathering source rows, colours weighted by alpha.
    struct BoxRow {
        std::vector<float> sums;
        int64_t pixels = 0;
    };

    static Axis makeAxis(int src, int dst, int box);
    bool boxed() const { return horizontal_.box > 1 || vertical_.box > 1; }
    void premultiply(const uint8_t* rgba, int first, int step);
    void filterPremultiplied(int first, int step);
    void filterRow(const uint8_t* rgba, int first, int step);
    void addFiltered(int y);
    void addToBoxes(int y, const uint8_t* rgba, int first, int step);
    void emitBoxRow(int y, const BoxRow& row);

    int srcWidth_, srcHeight_, dstWidth_, dstHeight_;
    Axis horizontal_, vertical_;
    int boxedWidth_ = 0;                // boxes per row
    std::vector<float> line_;           // the row being added, filtered horizontally
    std::vector<float> sums_;           // dstHeight rows of dstWidth * 4 weighted sums
    std::vector<float> kept_;           // the horizontal weights, when there are few enough
    std::vector<size_t> keptAt_;        // where each destination column's weights start in kept_
    std::vector<float> premultiplied_;  // the row being added, alpha-weighted, when the weights are kept
    std::map<int, BoxRow> boxRows_;     // by box row index: those begun and not yet complete
    int rowsAdded_ = 0;
};

// Separable Lanczos resampling (radius 3, widened by the reduction factor when shrinking). Colours
// are weighted by alpha while filtering, so fully transparent pixels lend no colour to their
// neighbours. `width` and `height` are at least 1.
Image ResizeLanczos3(const Image& source, int width, int height,
                     Lanczos3Scaler::Reduction reduction = Lanczos3Scaler::Reduction::Exact);

// A baseline JPEG (4:2:0) of the given quality (1 to 100). JPEG has no alpha: transparent and
// translucent pixels are composited on white first.
Result<std::string> EncodeJPEG(const Image& image, int quality);

// An 8-bit RGBA PNG with the encoder's default compression.
Result<std::string> EncodePNG(const Image& image);

}  // namespace utils
