// The upload list's preview path: a local file by extension, decoded by content under the preview's
// own pixel cap, scaled into the box and encoded. The first byte picks the file's extension.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utils/imaging/thumb.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const kExtensions[] = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico", ".webp"};
    const std::string path = fuzz::ScratchDir() + "/image" + kExtensions[data[0] % std::size(kExtensions)];
    fuzz::WriteFile(path, fuzz::AsText(data + 1, size - 1));
    const utils::Result<std::string> thumb = utils::LocalThumb(path);
    if (!thumb) fuzz::Fail("a preview failed to encode: " + thumb.error().message());
    if (!thumb->empty() && !thumb->starts_with("data:image/jpeg;base64,"))
        fuzz::Fail("a preview is not a JPEG data URL");
    return 0;
}
