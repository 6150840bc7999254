// The heap that a scaled decode takes at its peak, counted by replacing this program's allocation
// functions: a preview costs about its own size plus a row of the source, whatever the source's
// height (a 1 x 50,000,000 PNG once took 1.9 GiB). The decoders' own buffers (libspng, stb) are not
// counted; the scaler's and the toolkit's are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "app/utils/imaging/image.h"
#include "app/utils/imaging/thumb.h"
#include "tests/utils/imaging/image_fixtures.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted(size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    const size_t now = liveBytes += size;
    size_t seen = peakBytes.load();
    while (now > seen && !peakBytes.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void release(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - kHeader;
    liveBytes -= *static_cast<size_t*>(block);
    std::free(block);
}

}  // namespace

void* operator new(size_t size) {
    return counted(size);
}
void* operator new[](size_t size) {
    return counted(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, size_t) noexcept {
    release(p);
}
void operator delete[](void* p, size_t) noexcept {
    release(p);
}

namespace {

using namespace imagefixtures;

// The most heap that `decode` takes above what was held before it.
template <typename Decode>
size_t peakOf(Decode&& decode) {
    const size_t before = liveBytes;
    peakBytes = before;
    decode();
    return peakBytes - before;
}

// The first rows of a 1-pixel-wide RGBA image, zero, in an unfinished stored deflate block: a file of
// 84 bytes whose decode starts and then runs out of data.
std::string firstRowsOnly(uint32_t height, uint16_t rows) {
    const uint16_t length = uint16_t(rows * 5);
    std::string idat("\x78\x01\x00", 3);
    idat += char(length & 0xFF), idat += char(length >> 8);
    idat += char(~length & 0xFF), idat += char((~length >> 8) & 0xFF);
    idat += std::string(length, '\0');
    return PNGHeaderOnly(1, height, idat);
}

TEST(ScaledDecodeMemory, StaysNearThePreviewSizePlusOneSourceRow) {
    struct Case {
        const char* name;
        std::string bytes;
        int width, height;  // of the source
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"1 x 1,000,000 PNG", *utils::EncodePNG(Pattern(1, 1'000'000)), 1, 1'000'000, true},
        {"1,000,000 x 1 PNG", *utils::EncodePNG(Pattern(1'000'000, 1)), 1'000'000, 1, true},
        {"interlaced 2 x 300,000 PNG", InterlacedPNG(Pattern(2, 300'000)), 2, 300'000, true},
        // Box averaging: one row of boxes at a time, or all of them until an interlaced file's last pass.
        {"2000 x 1500 PNG", *utils::EncodePNG(Pattern(2000, 1500)), 2000, 1500, true},
        {"interlaced 1200 x 900 PNG", InterlacedPNG(Pattern(1200, 900)), 1200, 900, true},
        {"3000 x 2000 bitmap", BMP24(Pattern(3000, 2000)), 3000, 2000, true},
        {"84 bytes claiming 1 x 50,000,000", firstRowsOnly(50'000'000, 5), 1, 50'000'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const utils::ThumbSize fit = utils::FitThumb(c.width, c.height);
        utils::Result<utils::Image> preview;
        const size_t peak =
            peakOf([&] { preview = utils::DecodeImageScaled(c.bytes, fit.Width, fit.Height); });
        ASSERT_EQ(preview.has_value(), c.decodes) << (preview ? "" : preview.error().message());
        if (preview) {
            EXPECT_EQ(preview->Width, fit.Width);
            EXPECT_EQ(preview->Height, fit.Height);
        }
        // A generous bound: a fixed megabyte, the preview 16 times over, two RGBA rows of the source.
        const size_t bound =
            (1u << 20) + 16 * size_t(fit.Width) * size_t(fit.Height) * 4 + 2 * size_t(c.width) * 4;
        EXPECT_LE(peak, bound) << "peak heap " << peak << " bytes";
    }
}

}  // namespace
