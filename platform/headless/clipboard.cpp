#include "platform/clipboard.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <variant>

#include "platform/headless/input.h"

namespace platform {
namespace {

// A distinct type in the variant: with text on the clipboard, ReadImage and ReadFiles both report
// Empty.
struct Text {
    std::string text;
};
using Content = std::variant<std::monostate, ClipboardImage, std::vector<std::string>, Text>;

std::mutex mu;
Content content;           // guarded by mu
uint32_t sequence = 1;     // guarded by mu; never 0, which means "cannot tell"
bool busy = false;         // guarded by mu
size_t sequenceReads = 0;  // guarded by mu
std::condition_variable sequenceRead;

void replace(Content next) {
    std::lock_guard lock(mu);
    content = std::move(next);
    // After 4294967295 the increment wraps to 0, and the number goes on at 1.
    if (++sequence == 0) sequence = 1;
}

ClipboardError unavailable() {
    return {ClipboardError::Kind::Unavailable, "the clipboard is held open by another program"};
}

constexpr size_t kBMPFileHeader = 14;

}  // namespace

uint32_t Clipboard::SequenceNumber() {
    uint32_t current = 0;
    {
        std::lock_guard lock(mu);
        current = sequence;
        ++sequenceReads;
    }
    // Notified after the lock is released, so a woken waiter can take the mutex straight away.
    sequenceRead.notify_all();
    return current;
}

bool Clipboard::HasImage() {
    std::lock_guard lock(mu);
    return std::holds_alternative<ClipboardImage>(content);
}

std::expected<ClipboardImage, ClipboardError> Clipboard::ReadImage() {
    std::lock_guard lock(mu);
    // Busy wins over the content, even an empty one. HasImage and SequenceNumber don't look at it.
    if (busy) return std::unexpected(unavailable());
    if (const auto* image = std::get_if<ClipboardImage>(&content)) return *image;
    return std::unexpected(ClipboardError{ClipboardError::Kind::Empty, "no image on the clipboard"});
}

std::expected<std::vector<std::string>, ClipboardError> Clipboard::ReadFiles() {
    std::lock_guard lock(mu);
    if (busy) return std::unexpected(unavailable());
    if (const auto* files = std::get_if<std::vector<std::string>>(&content)) return *files;
    return std::unexpected(ClipboardError{ClipboardError::Kind::Empty, "no files on the clipboard"});
}

bool Clipboard::SeesCopiesWithoutFocus() {
    return true;
}

namespace headless {

std::expected<void, std::string> SetClipboardImage(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + path);
    ClipboardImage image{.format = ClipboardImage::Format::PNG, .bytes = bytes.str()};
    // A 70-byte file that begins with "BM" is stored as a 56-byte DIB; one of 14 bytes or fewer
    // keeps the PNG format.
    if (image.bytes.starts_with("BM") && image.bytes.size() > kBMPFileHeader) {
        image.format = ClipboardImage::Format::DIB;
        image.bytes.erase(0, kBMPFileHeader);
    }
    replace(std::move(image));
    return {};
}

void SetClipboardFiles(std::vector<std::string> paths) {
    replace(std::move(paths));
}

void SetClipboardText(std::string text) {
    replace(Text{std::move(text)});
}

void ClearClipboard() {
    replace(std::monostate{});
}

size_t ClipboardSequenceReads() {
    std::lock_guard lock(mu);
    return sequenceReads;
}

bool AwaitClipboardSequenceReads(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    // The count runs from program start, so the wait returns at once if enough reads have already
    // happened.
    return sequenceRead.wait_for(lock, limit, [&] { return sequenceReads >= count; });
}

void SetClipboardBusy(bool on) {
    std::lock_guard lock(mu);
    busy = on;
}

}  // namespace headless
}  // namespace platform
