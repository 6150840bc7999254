// The clipboard's device-independent bitmaps.
#include <cstddef>
#include <cstdint>

#include "app/services/clipboard/dib.h"
#include "fuzz/support.h"

// A refused bitmap is a normal outcome and ends the input; only an accepted one has promises to
// check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const utils::Result<utils::Image> image = clipboard::decodeDIB(fuzz::AsText(data, size));
    if (!image) return 0;
    if (image->Width <= 0 || image->Height <= 0 || image->Width > clipboard::kMaxDIBSide ||
        image->Height > clipboard::kMaxDIBSide)
        fuzz::Fail("decoded bitmap outside the accepted sides");
    // Four bytes per pixel, so 3 by 2 needs 24. The sides are known to be positive here, so the
    // casts keep their values.
    if (image->Pixels.size() != static_cast<size_t>(image->Width) * static_cast<size_t>(image->Height) * 4)
        fuzz::Fail("decoded bitmap's pixel block does not match its size");
    return 0;
}
