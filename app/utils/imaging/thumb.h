#pragma once

#include <cstdint>
#include <string>

#include "app/utils/core/error.h"

// Small previews of local images for the upload list, made from the file itself so that they exist
// before and during the upload.
namespace utils {

inline constexpr int kThumbBox = 96;                       // the preview fits in 96 x 96
inline constexpr int64_t kThumbMaxFileBytes = 26'214'400;  // 25 MiB
inline constexpr int64_t kThumbMaxPixels = 50'000'000;     // larger images get no preview
inline constexpr int kThumbJPEGQuality = 82;
inline constexpr int kThumbMaxConcurrentDecodes = 4;

// A "data:image/jpeg;base64,..." URL of the image at `path` scaled into 96 x 96, or "" when the file
// is not a previewable image (wrong extension, missing, a directory, empty, over 25 MiB, over 50
// megapixels or, for the GIF, BMP, ICO and progressive JPEG files that are decoded whole, over 16,
// unreadable or undecodable). Decoding goes by content, not by the extension. The only error is a
// failing JPEG encoder: "encode thumb: <cause>". Safe to call from many threads; at most four decodes
// run at once, the rest wait. PNG rows stream into the scaler and JPEG files decode at a reduced
// scale, so a preview's memory follows the preview and one row of the image, not the image's height.
Result<std::string> LocalThumb(const std::string& path);

// The size an image of width x height takes in the preview box: aspect ratio kept, never enlarged,
// no side below 1.
struct ThumbSize {
    int Width = 0;
    int Height = 0;
};
ThumbSize FitThumb(int width, int height);

// The lower-cased text from the last "." of the last path element; "" when there is none.
std::string thumbExtension(const std::string& path);

}  // namespace utils
