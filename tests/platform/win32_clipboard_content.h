#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// What other programs put on the clipboard, for the tests of the code that reads it.
namespace clipboardtest {

// What another program copies: the clipboard emptied and these formats put on it, in this order.
inline void copy(const std::vector<std::pair<UINT, std::string>>& formats) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    for (const auto& [format, bytes] : formats) {
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        ASSERT_NE(block, nullptr);
        std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
        GlobalUnlock(block);
        EXPECT_NE(SetClipboardData(format, block), nullptr) << format;
    }
    CloseClipboard();
}

inline void put32(std::string& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, sizeof(v));
}

// A bitmap of 2 × 2 pixels: `header` bytes of header (its size field, the size, the bit count and
// the compression filled in), then `extra` bytes (masks or a colour table), then the pixels.
inline std::string bitmap(uint32_t header, uint16_t bits, uint32_t compression, const std::string& extra) {
    std::string b(header, '\0');
    put32(b, 0, header);
    put32(b, 4, 2);
    put32(b, 8, 2);
    std::memcpy(b.data() + 12, "\x01\x00", 2);
    std::memcpy(b.data() + 14, &bits, 2);
    put32(b, 16, compression);
    b += extra;
    const size_t stride = (2 * bits / 8 + 3) & ~size_t{3};
    for (size_t i = 0; i < 2 * stride; ++i)
        b += static_cast<char>(0x10 + i);
    return b;
}

// A CF_HDROP block: the header, then the names each ended by a NUL, then an empty name.
inline std::string dropFiles(const std::vector<std::wstring>& names) {
    std::string block(sizeof(DROPFILES), '\0');
    DROPFILES header{};
    header.pFiles = sizeof(DROPFILES);
    header.fWide = TRUE;
    std::memcpy(block.data(), &header, sizeof(header));
    for (const std::wstring& name : names)
        block.append(reinterpret_cast<const char*>(name.c_str()), (name.size() + 1) * sizeof(wchar_t));
    block.append(sizeof(wchar_t), '\0');
    return block;
}

}  // namespace clipboardtest
