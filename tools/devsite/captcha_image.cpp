#include "tools/devsite/captcha_image.h"

#include <array>
#include <cstdint>
#include <vector>

#include "tools/devsite/accounts.h"

namespace devsite {
namespace {

constexpr int kScale = 3;
constexpr int kGlyphW = 5, kGlyphH = 7;
constexpr int kCell = kGlyphW * kScale + 6;
constexpr int kMargin = 8;
constexpr int kHeight = 40;

// A 5x7 bitmap font of the captcha alphabet, rows top to bottom separated by "|".
struct Glyph {
    char c;
    const char* rows;
};
constexpr std::array<Glyph, 32> kFont{{
    {'A', " ### |#   #|#   #|#####|#   #|#   #|#   #"}, {'B', "#### |#   #|#   #|#### |#   #|#   #|#### "},
    {'C', " ### |#   #|#    |#    |#    |#   #| ### "}, {'D', "#### |#   #|#   #|#   #|#   #|#   #|#### "},
    {'E', "#####|#    |#    |#### |#    |#    |#####"}, {'F', "#####|#    |#    |#### |#    |#    |#    "},
    {'G', " ### |#   #|#    |# ###|#   #|#   #| ####"}, {'H', "#   #|#   #|#   #|#####|#   #|#   #|#   #"},
    {'J', "  ###|   # |   # |   # |   # |#  # | ##  "}, {'K', "#   #|#  # |# #  |##   |# #  |#  # |#   #"},
    {'L', "#    |#    |#    |#    |#    |#    |#####"}, {'M', "#   #|## ##|# # #|# # #|#   #|#   #|#   #"},
    {'N', "#   #|#   #|##  #|# # #|#  ##|#   #|#   #"}, {'P', "#### |#   #|#   #|#### |#    |#    |#    "},
    {'Q', " ### |#   #|#   #|#   #|# # #|#  # | ## #"}, {'R', "#### |#   #|#   #|#### |# #  |#  # |#   #"},
    {'S', " ####|#    |#    | ### |    #|    #|#### "}, {'T', "#####|  #  |  #  |  #  |  #  |  #  |  #  "},
    {'U', "#   #|#   #|#   #|#   #|#   #|#   #| ### "}, {'V', "#   #|#   #|#   #|#   #|#   #| # # |  #  "},
    {'W', "#   #|#   #|#   #|# # #|# # #|# # #| # # "}, {'X', "#   #|#   #| # # |  #  | # # |#   #|#   #"},
    {'Y', "#   #|#   #| # # |  #  |  #  |  #  |  #  "}, {'Z', "#####|    #|   # |  #  | #   |#    |#####"},
    {'2', " ### |#   #|    #|   # |  #  | #   |#####"}, {'3', "#####|   # |  #  |   # |    #|#   #| ### "},
    {'4', "   # |  ## | # # |#  # |#####|   # |   # "}, {'5', "#####|#    |#### |    #|    #|#   #| ### "},
    {'6', "  ## | #   |#    |#### |#   #|#   #| ### "}, {'7', "#####|    #|   # |  #  | #   | #   | #   "},
    {'8', " ### |#   #|#   #| ### |#   #|#   #| ### "}, {'9', " ### |#   #|#   #| ####|    #|   # | ##  "},
}};

struct Canvas {
    int width, height;
    std::vector<uint8_t> rgb;

    Canvas(int w, int h) : width(w), height(h), rgb(static_cast<size_t>(w * h * 3)) {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 240, rgb[i + 1] = 244, rgb[i + 2] = 250;
        }
    }
    void set(int x, int y, std::array<uint8_t, 3> colour) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        const size_t at = static_cast<size_t>((y * width + x) * 3);
        rgb[at] = colour[0], rgb[at + 1] = colour[1], rgb[at + 2] = colour[2];
    }
};

const char* rowsOf(char c) {
    for (const Glyph& g : kFont) {
        if (g.c == c) return g.rows;
    }
    return nullptr;
}

void drawGlyph(Canvas& canvas, const char* rows, int left, int top, std::array<uint8_t, 3> colour) {
    for (int y = 0; y < kGlyphH; ++y) {
        for (int x = 0; x < kGlyphW; ++x) {
            if (rows[y * (kGlyphW + 1) + x] != '#') continue;
            for (int dy = 0; dy < kScale; ++dy) {
                for (int dx = 0; dx < kScale; ++dx)
                    canvas.set(left + x * kScale + dx, top + y * kScale + dy, colour);
            }
        }
    }
}

// Random specks and two strokes, so the picture reads as a captcha; they never hide a glyph.
void addNoise(Canvas& canvas, const std::string& random) {
    for (size_t i = 0; i + 1 < random.size(); i += 2) {
        const auto x = static_cast<uint8_t>(random[i]) % canvas.width;
        const auto y = static_cast<uint8_t>(random[i + 1]) % canvas.height;
        canvas.set(x, y, {150, 160, 180});
    }
    for (int line = 0; line < 2; ++line) {
        const int y0 = static_cast<uint8_t>(random[line]) % canvas.height;
        const int y1 = static_cast<uint8_t>(random[line + 2]) % canvas.height;
        for (int x = 0; x < canvas.width; ++x)
            canvas.set(x, y0 + (y1 - y0) * x / canvas.width, {170, 180, 200});
    }
}

void putU32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putChunk(std::string& png, std::string_view type, std::string_view data) {
    putU32(png, static_cast<uint32_t>(data.size()));
    std::string body(type);
    body += data;
    png += body;
    putU32(png, crc32(body));
}

// A zlib stream of stored (uncompressed) deflate blocks: the picture is tiny, and this needs no library.
std::string zlibStored(std::string_view raw) {
    std::string out = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(raw.size() - pos, 65535);
        out += static_cast<char>(pos + n == raw.size() ? 1 : 0);
        out += static_cast<char>(n & 0xFF), out += static_cast<char>(n >> 8);
        out += static_cast<char>(~n & 0xFF), out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(raw.substr(pos, n));
        pos += n;
    } while (pos < raw.size());
    putU32(out, (b << 16) | a);
    return out;
}

std::string encodePNG(const Canvas& canvas) {
    std::string raw;
    for (int y = 0; y < canvas.height; ++y) {
        raw += '\0';  // filter: none
        raw.append(reinterpret_cast<const char*>(&canvas.rgb[static_cast<size_t>(y * canvas.width * 3)]),
                   static_cast<size_t>(canvas.width * 3));
    }
    std::string header;
    putU32(header, static_cast<uint32_t>(canvas.width));
    putU32(header, static_cast<uint32_t>(canvas.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no filter, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", zlibStored(raw));
    putChunk(png, "IEND", "");
    return png;
}

}  // namespace

std::string CaptchaPNG(std::string_view text) {
    Canvas canvas(2 * kMargin + static_cast<int>(text.size()) * kCell, kHeight);
    const std::string random = RandomBytes(200);
    addNoise(canvas, random);
    for (size_t i = 0; i < text.size(); ++i) {
        const char* rows = rowsOf(text[i]);
        if (rows == nullptr) continue;
        const auto jitter = static_cast<uint8_t>(random[i]);
        const int top = 4 + jitter % (kHeight - kGlyphH * kScale - 8);
        const uint8_t shade = 20 + jitter % 60;
        drawGlyph(canvas, rows, kMargin + static_cast<int>(i) * kCell + jitter % 4, top, {shade, 40, 120});
    }
    return encodePNG(canvas);
}

}  // namespace devsite
