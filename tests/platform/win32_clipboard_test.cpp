#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "tests/platform/win32_clipboard_content.h"
#include "tests/platform/win32_system_lock.h"

namespace {

using platform::Clipboard;
using platform::ClipboardError;
using platform::ClipboardImage;
using namespace clipboardtest;

uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

// Red, green and blue masks that match the layout of an uncompressed 32-bit bitmap, so dropping
// them leaves the pixel bytes unchanged.
std::string masks() {
    std::string m(12, '\0');
    put32(m, 0, 0x00FF0000);
    put32(m, 4, 0x0000FF00);
    put32(m, 8, 0x000000FF);
    return m;
}

// Skips only the header, by its own size field. Masks or a colour table left behind it would show
// up as leading bytes and fail the comparison.
std::string pixelsOf(const std::string& dib) {
    return dib.substr(u32(dib, 0));
}

class Win32Clipboard : public ::testing::Test {
  protected:
    void SetUp() override { copy({}); }
    void TearDown() override { copy({}); }
    // As a member it is constructed before SetUp touches the clipboard and destroyed after
    // TearDown has emptied it.
    const SystemLock clipboard_{L"Clipboard"};
    // Windows gives the same number to every program that registers this name.
    const UINT png_ = RegisterClipboardFormatW(L"PNG");
};

TEST_F(Win32Clipboard, AnImageIsTakenAsPNGWhenOfferedElseAsAPlainBitmap) {
    const std::string pngBytes = "\x89PNG\r\n\x1a\n-not-decoded-here";
    const std::string dib24 = bitmap(40, 24, BI_RGB, "");
    const std::string dib32 = bitmap(40, 32, BI_RGB, "");
    const std::string fields = bitmap(40, 32, BI_BITFIELDS, masks());
    std::string v5 = bitmap(sizeof(BITMAPV5HEADER), 32, BI_BITFIELDS, "");
    // The version 5 header has its masks inside, from offset 40, so no extra bytes follow it.
    std::memcpy(v5.data() + 40, masks().data(), 12);
    std::string tabled = bitmap(40, 24, BI_RGB, std::string(8, '\x7f'));
    put32(tabled, 32, 2);  // two colours in a table that a 24-bit bitmap does not need

    struct Case {
        const char* what;
        std::vector<std::pair<UINT, std::string>> copied;
        ClipboardImage::Format format;
        std::string bytes;  // as read, or for bitmaps the pixels after the header
        // The header size expected back. The PNG case leaves the loop body before it is compared.
        uint32_t header;
    };
    for (const Case& c : {
             Case{"png and bitmap",
                  {{png_, pngBytes}, {CF_DIB, dib24}},
                  ClipboardImage::Format::PNG,
                  pngBytes,
                  0},
             Case{"24-bit bitmap", {{CF_DIB, dib24}}, ClipboardImage::Format::DIB, pixelsOf(dib24), 40},
             Case{"32-bit bitmap", {{CF_DIB, dib32}}, ClipboardImage::Format::DIB, pixelsOf(dib32), 40},
             Case{"bit fields after the header",
                  {{CF_DIB, fields}},
                  ClipboardImage::Format::DIB,
                  pixelsOf(dib32),
                  40},
             Case{"version 5 header with bit fields",
                  {{CF_DIBV5, v5}},
                  ClipboardImage::Format::DIB,
                  pixelsOf(dib32),
                  sizeof(BITMAPV5HEADER)},
             Case{"colour table", {{CF_DIB, tabled}}, ClipboardImage::Format::DIB, pixelsOf(dib24), 40},
         }) {
        // Empties the clipboard first, so no format of the previous case remains.
        copy(c.copied);
        EXPECT_TRUE(Clipboard::HasImage()) << c.what;
        auto image = Clipboard::ReadImage();
        ASSERT_TRUE(image) << c.what << ": " << image.error().detail;
        EXPECT_EQ(image->format, c.format) << c.what;
        if (c.format == ClipboardImage::Format::PNG) {
            EXPECT_EQ(image->bytes, c.bytes) << c.what;
            continue;
        }
        // The plain form: pixels right after the header, no compression, no colour table.
        ASSERT_GE(image->bytes.size(), 40u) << c.what;
        // The header keeps its size, so a version 5 header stays version 5. Offset 16 holds the
        // compression and offset 32 the number of colours in the table.
        EXPECT_EQ(u32(image->bytes, 0), c.header) << c.what;
        EXPECT_EQ(u32(image->bytes, 16), static_cast<uint32_t>(BI_RGB)) << c.what;
        EXPECT_EQ(u32(image->bytes, 32), 0u) << c.what;
        EXPECT_EQ(pixelsOf(image->bytes), c.bytes) << c.what;
    }
}

TEST_F(Win32Clipboard, TextOrNothingIsNoImage) {
    EXPECT_FALSE(Clipboard::HasImage());
    EXPECT_EQ(Clipboard::ReadImage().error().kind, ClipboardError::Kind::Empty);
    const std::wstring text = L"just text";
    // The size includes the closing NUL: 10 characters of two bytes, 20 in all.
    copy({{CF_UNICODETEXT, std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2)}});
    EXPECT_FALSE(Clipboard::HasImage());
    EXPECT_EQ(Clipboard::ReadImage().error().kind, ClipboardError::Kind::Empty);
    EXPECT_EQ(Clipboard::ReadFiles().error().kind, ClipboardError::Kind::Empty);
}

TEST_F(Win32Clipboard, CopiedFilesAreReadAsUTF8PathsInOrder) {
    copy({{CF_HDROP, dropFiles({L"C:\\Bilder\\K\u00F6rvex \u65E5\u672C\\a.png", L"D:\\x y\\b.jpg"})}});
    auto files = Clipboard::ReadFiles();
    ASSERT_TRUE(files) << files.error().detail;
    EXPECT_EQ(*files, (std::vector<std::string>{"C:\\Bilder\\K\xC3\xB6rvex \xE6\x97\xA5\xE6\x9C\xAC\\a.png",
                                                "D:\\x y\\b.jpg"}));
    EXPECT_FALSE(Clipboard::HasImage());

    // An older program's list in the code page of the system.
    std::string narrow(sizeof(DROPFILES), '\0');
    // fWide stays FALSE, which marks the names as single-byte text.
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    std::memcpy(narrow.data(), &header, sizeof(header));
    // The length is explicit because the literal contains NULs: 14 + 1 for each name and 1 for the
    // empty name make 31.
    narrow.append("C:\\old\\one.bmp\0C:\\old\\two.bmp\0\0", 31);
    copy({{CF_HDROP, narrow}});
    files = Clipboard::ReadFiles();
    ASSERT_TRUE(files) << files.error().detail;
    EXPECT_EQ(*files, (std::vector<std::string>{"C:\\old\\one.bmp", "C:\\old\\two.bmp"}));
}

// A file list from another program is read within its block, whatever its header claims.
TEST_F(Win32Clipboard, AFileListThatPointsOutsideItsBlockHoldsNoFiles) {
    const std::string good = dropFiles({L"C:\\a.png"});
    // Offsets 0 and 8 point into the header itself, 40 + 64 = 104 lies past the end of the list,
    // and the last is far beyond it.
    for (const uint32_t offset : {0u, 8u, static_cast<uint32_t>(good.size() + 64), 0x7FFFFFF0u}) {
        std::string block = good;
        put32(block, 0, offset);
        copy({{CF_HDROP, block}});
        auto files = Clipboard::ReadFiles();
        EXPECT_FALSE(files) << offset << ": " << (files ? files->front() : "");
    }
    // Six bytes are fewer than the header alone needs, so not even its fields can be read in full.
    copy({{CF_HDROP, std::string(6, '\0')}});
    EXPECT_FALSE(Clipboard::ReadFiles());
}

TEST_F(Win32Clipboard, TheSequenceNumberChangesWithEveryCopy) {
    const uint32_t before = Clipboard::SequenceNumber();
    copy({{CF_DIB, bitmap(40, 24, BI_RGB, "")}});
    const uint32_t once = Clipboard::SequenceNumber();
    EXPECT_NE(once, 0u);
    EXPECT_NE(once, before);
    // The same bytes again: the number has to follow the act of copying, not the content.
    copy({{CF_DIB, bitmap(40, 24, BI_RGB, "")}});
    const uint32_t twice = Clipboard::SequenceNumber();
    EXPECT_NE(twice, once) << "the same image copied twice";
    EXPECT_TRUE(Clipboard::ReadImage());
    EXPECT_EQ(Clipboard::SequenceNumber(), twice) << "reading changed the number";
}

}  // namespace
