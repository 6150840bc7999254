// The scaled decode of the commonest kind of PNG: 8-bit RGB or RGBA, not interlaced, no transparency
// chunk. Inflating the data is most of the work and cannot be split, so it runs on a thread of its
// own and hands blocks of raw rows over; this thread unfilters them and feeds the scaler meanwhile.
// Memory stays a few blocks of rows, whatever the image's height.
#define ZLIB_CONST  // next_in points at the caller's bytes
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/utils/imaging/image_internal.h"

namespace utils {
namespace {

constexpr size_t kBlockBytes = 128 * 1024;  // raw rows per hand-over, at least one row
constexpr size_t kBlocks = 3;
// Wider rows gain nothing from the second thread and would hold several megabytes each.
constexpr size_t kMaxStride = 1 << 20;

// An ancillary chunk (lower-case first letter) that changes no pixel as this decode reads them.
bool ignorable(std::string_view type) {
    return (type[0] & 0x20) != 0 && type != "tRNS";
}

// The blocks of raw rows between the two threads: the inflater fills block n % kBlocks while the
// decoder has taken fewer than kBlocks blocks behind it.
class RowBlocks {
  public:
    struct Block {
        std::vector<uint8_t> bytes;
        size_t rows = 0;
        std::string error;  // set on the last block when inflating failed
    };

    explicit RowBlocks(size_t bytes) {
        for (Block& b : blocks_)
            b.bytes.resize(bytes);
    }

    // The next block to fill, or nullptr once the decoder has stopped.
    Block* toFill() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopped_ || filled_ - taken_ < kBlocks; });
        return stopped_ ? nullptr : &blocks_[filled_ % kBlocks];
    }
    void filled() {
        std::lock_guard lock(mutex_);
        ++filled_;
        changed_.notify_all();
    }
    // The next filled block, waiting for it.
    Block& toTake() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return filled_ > taken_; });
        return blocks_[taken_ % kBlocks];
    }
    void taken() {
        std::lock_guard lock(mutex_);
        ++taken_;
        changed_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

  private:
    std::array<Block, kBlocks> blocks_;  // each touched by one thread at a time, as the counts say
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t filled_ = 0;     // guarded by mutex_
    size_t taken_ = 0;      // guarded by mutex_
    bool stopped_ = false;  // guarded by mutex_
};

struct ZStreamEnd {
    void operator()(z_stream* z) const { inflateEnd(z); }
};

// The image data as zlib reads it. Small chunks (8 KiB is common) are gathered into one buffer
// first: every return from inflate copies up to 32 KiB of output into its window, so one return per
// small chunk would cost more than the gathering.
class DataStream {
  public:
    explicit DataStream(const PlainPNG& png) : png_(png) {}

    // More input for `z`; false when the data is used up.
    bool refill(z_stream& z) {
        while (piece_ < png_.Data.size() && offset_ == png_.Data[piece_].size())
            ++piece_, offset_ = 0;
        if (piece_ == png_.Data.size()) return false;
        const std::string_view rest = png_.Data[piece_].substr(offset_);
        if (rest.size() >= kGather) {
            offset_ += rest.size();
            return feed(z, rest);
        }
        gathered_.clear();
        for (; piece_ < png_.Data.size() && gathered_.size() < kGather; ++piece_, offset_ = 0) {
            const std::string_view part =
                png_.Data[piece_].substr(offset_).substr(0, kGather - gathered_.size());
            gathered_.append(part);
            offset_ += part.size();
            if (offset_ < png_.Data[piece_].size()) break;
        }
        return feed(z, gathered_);
    }

  private:
    static constexpr size_t kGather = 64 * 1024;

    static bool feed(z_stream& z, std::string_view bytes) {
        z.next_in = reinterpret_cast<const Bytef*>(bytes.data());
        z.avail_in = uInt(bytes.size());
        return true;
    }

    const PlainPNG& png_;
    size_t piece_ = 0, offset_ = 0;  // the next byte to read
    std::string gathered_;
};

// The next `size` bytes of the image data; an error text, or "".
std::string inflateInto(z_stream& z, DataStream& data, uint8_t* out, size_t size) {
    z.next_out = out;
    z.avail_out = uInt(size);
    while (z.avail_out > 0) {
        const bool more = z.avail_in > 0 || data.refill(z);
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_OK || (rc == Z_STREAM_END && z.avail_out == 0)) continue;
        if (rc == Z_STREAM_END || (rc == Z_BUF_ERROR && !more)) return "decode png: truncated image data";
        return std::string("decode png: ") + (z.msg != nullptr ? z.msg : "invalid image data");
    }
    return "";
}

// The rows of the image data inflated block by block, until the last or the first error; the
// stream's Adler-32 is not checked, as with the other scaled PNG decodes.
void inflateRows(const PlainPNG& png, size_t stride, RowBlocks& blocks) {
    RowBlocks::Block* block = blocks.toFill();
    if (block == nullptr) return;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        block->rows = 0;
        block->error = "decode png: out of memory";
        return blocks.filled();
    }
    const std::unique_ptr<z_stream, ZStreamEnd> owned(&z);
    inflateValidate(&z, 0);
    DataStream data(png);
    size_t rowsLeft = size_t(png.Height);
    const size_t rowsPerBlock = std::max<size_t>(1, kBlockBytes / stride);
    for (; block != nullptr; block = rowsLeft > 0 ? blocks.toFill() : nullptr) {
        block->rows = std::min(rowsPerBlock, rowsLeft);
        block->error = inflateInto(z, data, block->bytes.data(), block->rows * stride);
        if (block->error.empty()) {
            rowsLeft -= block->rows;
        } else {
            block->rows = 0, rowsLeft = 0;
        }
        blocks.filled();
    }
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One scanline's filter undone into `out`, given the row above (zeros for the first).
bool unfilter(const uint8_t* raw, const uint8_t* above, uint8_t* out, size_t n, size_t bpp) {
    const uint8_t filter = raw[0];
    ++raw;
    switch (filter) {
        case 0:
            std::memcpy(out, raw, n);
            return true;
        case 1:
            std::memcpy(out, raw, bpp);
            for (size_t i = bpp; i < n; ++i)
                out[i] = uint8_t(raw[i] + out[i - bpp]);
            return true;
        case 2:
            for (size_t i = 0; i < n; ++i)
                out[i] = uint8_t(raw[i] + above[i]);
            return true;
        case 3:
            for (size_t i = 0; i < bpp; ++i)
                out[i] = uint8_t(raw[i] + above[i] / 2);
            for (size_t i = bpp; i < n; ++i)
                out[i] = uint8_t(raw[i] + (out[i - bpp] + above[i]) / 2);
            return true;
        case 4:
            for (size_t i = 0; i < bpp; ++i)
                out[i] = uint8_t(raw[i] + above[i]);
            for (size_t i = bpp; i < n; ++i)
                out[i] = uint8_t(raw[i] + paeth(out[i - bpp], above[i], above[i - bpp]));
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<PlainPNG> findPlainPNG(std::string_view bytes) {
    if (!bytes.starts_with(kPNGSignature) || bytes.size() < 33 || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    if (be32(bytes, 8) != 13) return std::nullopt;
    const uint8_t depth = uint8_t(bytes[24]), colour = uint8_t(bytes[25]);
    if (depth != 8 || (colour != 2 && colour != 6) || bytes[26] != 0 || bytes[27] != 0 || bytes[28] != 0)
        return std::nullopt;
    PlainPNG png{int(be32(bytes, 16)), int(be32(bytes, 20)), colour == 6 ? 4 : 3, {}};
    if (png.Width <= 0 || png.Height <= 0 || size_t(png.Width) * size_t(png.Channels) + 1 > kMaxStride)
        return std::nullopt;
    // The data chunks, in a run; a chunk cut short by the end of the file gives what it holds.
    for (size_t at = 33; at + 8 <= bytes.size();) {
        const size_t length = be32(bytes, at);
        if (length > 0x7FFFFFFF) return std::nullopt;  // not a PNG chunk
        const std::string_view type = bytes.substr(at + 4, 4);
        const std::string_view data = bytes.substr(at + 8, length);
        if (type == "IDAT") {
            png.Data.push_back(data);
        } else if (!png.Data.empty()) {
            break;
        } else if (!ignorable(type)) {
            return std::nullopt;
        }
        if (length > bytes.size() - at - 8) break;
        at += 12 + length;
    }
    if (png.Data.empty()) return std::nullopt;
    return png;
}

Result<Image> decodePlainPNGScaled(const PlainPNG& png, int width, int height) {
    const size_t bpp = size_t(png.Channels), n = size_t(png.Width) * bpp, stride = n + 1;
    Lanczos3Scaler scaler(png.Width, png.Height, width, height, Lanczos3Scaler::Reduction::BoxFirst);
    std::vector<uint8_t> above(n, 0), row(n), rgba(bpp == 4 ? 0 : size_t(png.Width) * 4);
    std::string error;
    RowBlocks blocks(std::max<size_t>(1, kBlockBytes / stride) * stride);
    std::jthread inflater;
    try {
        inflater = std::jthread([&] { inflateRows(png, stride, blocks); });
    } catch (const std::system_error& e) {
        return Fail(std::string("decode png: ") + e.what());
    }
    for (int y = 0; y < png.Height && error.empty();) {
        const RowBlocks::Block& block = blocks.toTake();
        error = block.error;
        for (size_t r = 0; r < block.rows && error.empty(); ++r, ++y) {
            if (!unfilter(&block.bytes[r * stride], above.data(), row.data(), n, bpp)) {
                error = "decode png: invalid scanline filter";
                break;
            }
            for (size_t x = 0; x < rgba.size() / 4; ++x) {
                std::memcpy(&rgba[x * 4], &row[x * 3], 3);
                rgba[x * 4 + 3] = 255;
            }
            scaler.AddRow(bpp == 4 ? row.data() : rgba.data());
            row.swap(above);
        }
        blocks.taken();
    }
    blocks.stop();
    if (!error.empty()) return Fail(error);
    return scaler.Finish();
}

}  // namespace utils
