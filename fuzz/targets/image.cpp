// Image files by content: the header readers, the full decode under a pixel cap and the scaled decode
// that the thumbnails use (JPEG, PNG, GIF, BMP, ICO).
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utils/imaging/image.h"
#include "fuzz/support.h"

namespace {

// Small enough that a claimed canvas past it costs nothing; large enough for every seed.
constexpr int64_t kCap = 1 << 18;

void checkImage(const utils::Image& image, const char* what) {
    if (image.Width <= 0 || image.Height <= 0) fuzz::Fail(std::string(what) + " gave an empty image");
    if (image.Pixels.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4)
        fuzz::Fail(std::string(what) + " gave a pixel block of the wrong size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes = fuzz::AsText(data, size);
    (void)utils::SniffImageFormat(bytes);
    const utils::Result<utils::ImageInfo> info = utils::ReadImageInfo(bytes);

    if (const utils::Result<utils::Image> image = utils::DecodeImage(bytes, kCap)) {
        checkImage(*image, "DecodeImage");
        if (static_cast<int64_t>(image->Width) * image->Height > kCap)
            fuzz::Fail("DecodeImage passed the pixel cap");
        if (info && (info->Width != image->Width || info->Height != image->Height))
            fuzz::Fail("header size " + std::to_string(info->Width) + "x" + std::to_string(info->Height) +
                       " differs from the decoded " + std::to_string(image->Width) + "x" +
                       std::to_string(image->Height));
    }
    // A target size that varies with the input, as the preview box does with the image's shape.
    const int width = 1 + static_cast<int>(size % 61);
    const int height = 1 + static_cast<int>((size / 61) % 61);
    if (const utils::Result<utils::Image> scaled = utils::DecodeImageScaled(bytes, width, height, kCap)) {
        checkImage(*scaled, "DecodeImageScaled");
        if (scaled->Width != width || scaled->Height != height)
            fuzz::Fail("DecodeImageScaled gave another size");
    }
    return 0;
}
