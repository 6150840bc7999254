#include "cli/clipboard_input.h"

#include "app/services/clipboard/capture.h"
#include "platform/clipboard.h"

namespace cli {

// The clipboard read in this process, as the window's clipboard service reads it: the copied files,
// else the copied image saved as a PNG in the cache.
utils::Result<std::vector<std::string>> ReadClipboardInput() {
    if (utils::Result<std::vector<std::string>> files = clipboard::readClipboardFileDrop(); files)
        return files;
    if (!platform::Clipboard::HasImage()) return utils::Fail("clipboard: holds no image and no files");
    utils::Result<std::string> image = clipboard::saveClipboardImagePNG();
    if (!image) return utils::Fail("clipboard: " + image.error().message());
    return std::vector<std::string>{*image};
}

}  // namespace cli
