#include "platform/clipboard.h"

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/win32/wide.h"

namespace platform {
namespace {

// Another program holding the clipboard open usually lets it go within a few milliseconds.
constexpr int kOpenAttempts = 10;
constexpr DWORD kOpenPause = 20;
// The largest block read: an image over this is refused before it is copied.
constexpr SIZE_T kMaxBytes = 104857600;

constexpr uint32_t kHeader = 40;  // BITMAPINFOHEADER
constexpr uint32_t kMasks = 12;   // red, green and blue masks: after a BITMAPINFOHEADER, or inside a
                                  // larger header (V2 and later)
constexpr uint32_t kRGB = 0;
constexpr uint32_t kBitFields = 3;

// The clipboard is opened by one reader of this process at a time.
std::mutex readerMu;

ClipboardError failure(ClipboardError::Kind kind, std::string detail) {
    return {kind, std::move(detail)};
}

UINT pngFormat() {
    static const UINT format = RegisterClipboardFormatW(L"PNG");
    return format;
}

class OpenClipboardScope {
  public:
    static std::expected<OpenClipboardScope, ClipboardError> Open() {
        for (int attempt = 1;; ++attempt) {
            if (OpenClipboard(nullptr)) return OpenClipboardScope();
            const DWORD err = GetLastError();
            if (attempt == kOpenAttempts)
                return std::unexpected(
                    failure(ClipboardError::Kind::Unavailable, win32::SystemErrorText(err)));
            Sleep(kOpenPause);
        }
    }
    OpenClipboardScope(OpenClipboardScope&& other) noexcept : open_(std::exchange(other.open_, false)) {}
    OpenClipboardScope& operator=(OpenClipboardScope&&) = delete;
    ~OpenClipboardScope() {
        if (open_) CloseClipboard();
    }

  private:
    OpenClipboardScope() = default;
    bool open_ = true;
};

// The bytes of one format's global memory block.
std::expected<std::string, ClipboardError> blockBytes(UINT format) {
    const HANDLE block = GetClipboardData(format);
    if (block == nullptr)
        return std::unexpected(
            failure(ClipboardError::Kind::ReadFailed, win32::SystemErrorText(GetLastError())));
    const void* data = GlobalLock(block);
    if (data == nullptr)
        return std::unexpected(
            failure(ClipboardError::Kind::ReadFailed, win32::LastErrorText("GlobalLock failed")));
    const SIZE_T size = GlobalSize(block);
    std::optional<std::string> bytes;
    if (size > 0 && size <= kMaxBytes) bytes.emplace(static_cast<const char*>(data), size);
    GlobalUnlock(block);
    if (!bytes)
        return std::unexpected(failure(ClipboardError::Kind::ReadFailed, "invalid clipboard data size"));
    return std::move(*bytes);
}

// The bitmap format that the copying program put there: formats are listed in the order they were
// placed, the ones the system converts to after them.
std::optional<UINT> placedBitmapFormat() {
    for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) {
        if (f == CF_DIB || f == CF_DIBV5) return f;
    }
    if (IsClipboardFormatAvailable(CF_DIB)) return CF_DIB;
    return std::nullopt;
}

uint16_t u16(const std::string& b, size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

uint32_t u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

void put32(std::string& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, sizeof(v));
}

// Rewrites a bitmap into the plain form that the core's reader takes (pixels right after the
// header, no compression) where it is only a differently labelled form of it: 32-bit bit fields in
// the usual byte order, and a colour table that a 24- or 32-bit bitmap may carry as a hint.
void normaliseDIB(std::string& b) {
    if (b.size() < kHeader) return;
    const uint32_t headerSize = u32(b, 0);
    const uint16_t bitCount = u16(b, 14);
    if (headerSize < kHeader || headerSize > b.size()) return;
    if (u32(b, 16) == kBitFields && bitCount == 32) {
        const size_t masksAt = kHeader;
        const bool separate = headerSize == kHeader;
        if (!separate && headerSize < kHeader + kMasks) return;
        if (masksAt + kMasks > b.size()) return;
        if (u32(b, masksAt) != 0x00FF0000 || u32(b, masksAt + 4) != 0x0000FF00 ||
            u32(b, masksAt + 8) != 0x000000FF)
            return;
        put32(b, 16, kRGB);
        if (separate) b.erase(masksAt, kMasks);
    }
    const uint32_t colours = u32(b, 32);
    if (u32(b, 16) == kRGB && bitCount >= 24 && colours > 0 && colours <= 256 &&
        headerSize + colours * 4 <= b.size()) {
        b.erase(headerSize, colours * 4);
        put32(b, 32, 0);
    }
}

// Text in the system's ANSI code page (what older programs put in a file list), NULs included.
std::wstring fromCodePage(std::string_view text) {
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), n);
    return wide;
}

// A CF_HDROP block: a DROPFILES header, then names ended by a NUL and the list by an empty name.
// Read within the block's size: a block from another program may lie about its layout.
std::vector<std::string> dropFileNames(const std::string& block) {
    DROPFILES header{};
    if (block.size() < sizeof(header)) return {};
    std::memcpy(&header, block.data(), sizeof(header));
    if (header.pFiles < sizeof(header) || header.pFiles >= block.size()) return {};
    const std::string_view bytes = std::string_view(block).substr(header.pFiles);
    std::wstring list;
    if (header.fWide) {
        list.resize(bytes.size() / sizeof(wchar_t));
        std::memcpy(list.data(), bytes.data(), list.size() * sizeof(wchar_t));
    } else {
        list = fromCodePage(bytes);
    }
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find(L'\0', at);
        if (end == std::wstring::npos || end == at) break;
        names.push_back(win32::Narrow(std::wstring_view(list).substr(at, end - at)));
        at = end + 1;
    }
    return names;
}

}  // namespace

uint32_t Clipboard::SequenceNumber() {
    return GetClipboardSequenceNumber();
}

// The sequence number counts every copy on the desktop, focused or not.
bool Clipboard::SeesCopiesWithoutFocus() {
    return true;
}

bool Clipboard::HasImage() {
    return IsClipboardFormatAvailable(pngFormat()) || IsClipboardFormatAvailable(CF_DIB) ||
           IsClipboardFormatAvailable(CF_DIBV5);
}

std::expected<ClipboardImage, ClipboardError> Clipboard::ReadImage() {
    std::lock_guard lock(readerMu);
    auto open = OpenClipboardScope::Open();
    if (!open) return std::unexpected(open.error());
    if (IsClipboardFormatAvailable(pngFormat())) {
        auto bytes = blockBytes(pngFormat());
        if (!bytes) return std::unexpected(bytes.error());
        return ClipboardImage{.format = ClipboardImage::Format::PNG, .bytes = std::move(*bytes)};
    }
    const std::optional<UINT> format = placedBitmapFormat();
    if (!format) return std::unexpected(failure(ClipboardError::Kind::Empty, "no image on the clipboard"));
    auto bytes = blockBytes(*format);
    if (!bytes) return std::unexpected(bytes.error());
    normaliseDIB(*bytes);
    return ClipboardImage{.format = ClipboardImage::Format::DIB, .bytes = std::move(*bytes)};
}

std::expected<std::vector<std::string>, ClipboardError> Clipboard::ReadFiles() {
    std::lock_guard lock(readerMu);
    auto open = OpenClipboardScope::Open();
    if (!open) return std::unexpected(open.error());
    if (!IsClipboardFormatAvailable(CF_HDROP))
        return std::unexpected(failure(ClipboardError::Kind::Empty, "no files on the clipboard"));
    auto block = blockBytes(CF_HDROP);
    if (!block) return std::unexpected(block.error());
    std::vector<std::string> names = dropFileNames(*block);
    if (names.empty())
        return std::unexpected(failure(ClipboardError::Kind::Empty, "no files on the clipboard"));
    return names;
}

}  // namespace platform
