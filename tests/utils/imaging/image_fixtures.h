#pragma once

// Small image files written byte by byte, so that the decoders are checked against files that their
// own encoders did not make.
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/imaging/image.h"

namespace imagefixtures {

inline void put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
inline void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put32BE(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xFF);
}

using RGB = std::array<uint8_t, 3>;

// A 4-colour GIF89a, one image per frame (palette indexes, row by row), optionally with a transparent
// index. The LZW stream restarts after every two codes so that the code width stays at 3 bits.
inline std::string GIF(int width, int height, const std::array<RGB, 4>& palette,
                       const std::vector<std::vector<uint8_t>>& frames, int transparent = -1) {
    std::string out = "GIF89a";
    put16(out, uint32_t(width));
    put16(out, uint32_t(height));
    out += char(0x91);  // global colour table of 4 entries
    out += '\0';
    out += '\0';
    for (const RGB& c : palette)
        out.append(reinterpret_cast<const char*>(c.data()), 3);
    for (const auto& frame : frames) {
        out += "\x21\xF9\x04";
        out += char(transparent >= 0 ? 0x05 : 0x04);  // disposal: keep; transparency flag
        put16(out, 10);
        out += char(transparent >= 0 ? transparent : 0);
        out += '\0';
        out += char(0x2C);
        put32(out, 0);
        put16(out, uint32_t(width));
        put16(out, uint32_t(height));
        out += '\0';
        out += char(2);  // minimum code size
        std::string data;
        uint32_t bits = 0;
        int count = 0;
        auto emit = [&](uint32_t code) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                data += char(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
        };
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i % 2 == 0) emit(4);  // clear
            emit(frame[i]);
        }
        emit(5);  // end of information
        if (count > 0) data += char(bits & 0xFF);
        for (size_t at = 0; at < data.size(); at += 255) {
            const std::string block = data.substr(at, 255);
            out += char(block.size());
            out += block;
        }
        out += '\0';
    }
    out += ';';
    return out;
}

// A 24-bit BI_RGB bitmap file of the image's colours (alpha dropped), bottom-up unless topDown.
inline std::string BMP24(const utils::Image& image, bool topDown = false) {
    const uint32_t stride = (uint32_t(image.Width) * 3 + 3) & ~3u;
    const uint32_t pixelBytes = stride * uint32_t(image.Height);
    std::string out = "BM";
    put32(out, 54 + pixelBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, uint32_t(image.Width));
    put32(out, topDown ? uint32_t(-image.Height) : uint32_t(image.Height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, pixelBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int r = 0; r < image.Height; ++r) {
        const int y = topDown ? r : image.Height - 1 - r;
        std::string row;
        for (int x = 0; x < image.Width; ++x) {
            const uint8_t* p = &image.Pixels[(size_t(y) * image.Width + x) * 4];
            row += char(p[2]);
            row += char(p[1]);
            row += char(p[0]);
        }
        row.resize(stride, '\0');
        out += row;
    }
    return out;
}

// The BITMAPINFOHEADER of an icon entry: the height counts colour rows and mask rows.
inline std::string dibHeader(int width, int height, int depth, uint32_t colors = 0) {
    std::string out;
    put32(out, 40);
    put32(out, uint32_t(width));
    put32(out, uint32_t(height * 2));
    put16(out, 1);
    put16(out, uint32_t(depth));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, colors);
    put32(out, 0);
    return out;
}

// The AND mask rows, bottom-up, 1 = transparent.
inline std::string andMask(int width, int height, const std::vector<bool>& transparent) {
    const size_t stride = (size_t(width) + 31) / 32 * 4;
    std::string out;
    for (int y = height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            if (transparent[size_t(y) * width + x]) row[size_t(x) / 8] |= char(0x80 >> (x % 8));
        }
        out += row;
    }
    return out;
}

// A 32-bit icon bitmap; with `keepAlpha` false every alpha byte is written as 0 (old-style icons).
inline std::string DIB32(const utils::Image& image, const std::vector<bool>& transparent, bool keepAlpha) {
    std::string out = dibHeader(image.Width, image.Height, 32);
    for (int y = image.Height - 1; y >= 0; --y) {
        for (int x = 0; x < image.Width; ++x) {
            const uint8_t* p = &image.Pixels[(size_t(y) * image.Width + x) * 4];
            out += char(p[2]);
            out += char(p[1]);
            out += char(p[0]);
            out += char(keepAlpha ? p[3] : 0);
        }
    }
    return out + andMask(image.Width, image.Height, transparent);
}

// A 4-bit palette icon bitmap: `indexes` row by row, top first.
inline std::string DIB4(int width, int height, const std::vector<RGB>& palette,
                        const std::vector<uint8_t>& indexes, const std::vector<bool>& transparent) {
    std::string out = dibHeader(width, height, 4, uint32_t(palette.size()));
    for (const RGB& c : palette) {
        out += char(c[2]);
        out += char(c[1]);
        out += char(c[0]);
        out += '\0';
    }
    const size_t stride = (size_t(width) * 4 + 31) / 32 * 4;
    for (int y = height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            row[size_t(x) / 2] |= char(indexes[size_t(y) * width + x] << (x % 2 == 0 ? 4 : 0));
        }
        out += row;
    }
    return out + andMask(width, height, transparent);
}

struct IconEntry {
    int width, height, depth;
    std::string data;  // a DIB or a PNG file
};

inline std::string ICO(const std::vector<IconEntry>& entries) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, uint32_t(entries.size()));
    uint32_t offset = uint32_t(6 + 16 * entries.size());
    for (const IconEntry& e : entries) {
        out += char(e.width >= 256 ? 0 : e.width);
        out += char(e.height >= 256 ? 0 : e.height);
        out += '\0';
        out += '\0';
        put16(out, 1);
        put16(out, uint32_t(e.depth));
        put32(out, uint32_t(e.data.size()));
        put32(out, offset);
        offset += uint32_t(e.data.size());
    }
    for (const IconEntry& e : entries)
        out += e.data;
    return out;
}

inline uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG that only claims a width x height RGBA canvas: a valid IHDR, a token IDAT (or the given one)
// and IEND.
inline std::string PNGHeaderOnly(uint32_t width, uint32_t height,
                                 std::string_view idat = std::string_view("\x78\x9c\x03\x00", 4)) {
    auto chunk = [](std::string_view type, std::string_view data) {
        std::string out;
        put32BE(out, uint32_t(data.size()));
        std::string body = std::string(type) + std::string(data);
        out += body;
        put32BE(out, crc32(body));
        return out;
    };
    std::string ihdr;
    put32BE(ihdr, width);
    put32BE(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

// An 8-bit PNG written by libspng in a form that the toolkit's own encoder does not write: RGB
// (alpha dropped) or RGBA, with the given filter choice (SPNG_FILTER_CHOICE_*), optionally with
// Adam7 interlacing.
inline std::string SpngPNG(const utils::Image& image, bool rgb, int filters, bool interlaced) {
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filters);
    spng_ihdr ihdr{uint32_t(image.Width),
                   uint32_t(image.Height),
                   8,
                   uint8_t(rgb ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_TRUECOLOR_ALPHA),
                   0,
                   0,
                   uint8_t(interlaced ? 1 : 0)};
    spng_set_ihdr(ctx.get(), &ihdr);
    std::vector<uint8_t> pixels = image.Pixels;
    if (rgb) {
        pixels.clear();
        for (size_t i = 0; i < image.Pixels.size(); i += 4)
            pixels.insert(pixels.end(), &image.Pixels[i], &image.Pixels[i + 3]);
    }
    if (spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        return {};
    }
    size_t size = 0;
    int rc = 0;
    std::unique_ptr<void, decltype(&std::free)> out(spng_get_png_buffer(ctx.get(), &size, &rc), &std::free);
    return out ? std::string(static_cast<const char*>(out.get()), size) : std::string();
}

// An 8-bit RGBA PNG with Adam7 interlacing.
inline std::string InterlacedPNG(const utils::Image& image) {
    return SpngPNG(image, false, SPNG_FILTER_CHOICE_ALL, true);
}

// A test pattern: colour gradients with alpha varying across the image.
inline utils::Image Pattern(int width, int height) {
    utils::Image image = utils::MakeImage(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.Pixels[(size_t(y) * width + x) * 4];
            p[0] = uint8_t(x * 255 / std::max(width - 1, 1));
            p[1] = uint8_t(y * 255 / std::max(height - 1, 1));
            p[2] = uint8_t((x + y) * 37);
            p[3] = uint8_t(255 - (x * 7 + y * 3) % 200);
        }
    }
    return image;
}

// Photo-like content: broad gradients, soft waves, a little grain and a sharp edge, with alpha that
// fades across the right third and a fully transparent band of pure blue, whose colour must not
// reach its neighbours.
inline utils::Image Photo(int width, int height) {
    utils::Image image = utils::MakeImage(width, height);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.Pixels[(size_t(y) * width + x) * 4];
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29) - 4;
            const double wave = 40 * std::sin(x * 60.0 / width) * std::cos(y * 45.0 / height);
            const bool edge = x > width / 3 && x < width / 2;
            p[0] = uint8_t(std::clamp(int(x * 200.0 / width + wave) + grain + (edge ? 50 : 0), 0, 255));
            p[1] = uint8_t(std::clamp(int(y * 200.0 / height - wave) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(128 + wave) + grain, 0, 255));
            p[3] =
                uint8_t(x < width * 2 / 3 ? 255 : std::max(0, 255 - (x - width * 2 / 3) * 3 * 255 / width));
            if (y > height * 3 / 4 && y < height * 7 / 8) p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 0;
        }
    }
    return image;
}

}  // namespace imagefixtures
