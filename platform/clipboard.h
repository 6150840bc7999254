#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

// Reading the system clipboard for the clipboard watcher and the hotkey upload. (Writing text goes
// through the shell.) The desktop build reads the X11 clipboard, or the Wayland selection through
// data-control where the compositor offers it; the headless build reads what the harness scripted
// (platform/headless/input.h). All functions are safe to call from any thread.
namespace platform {

struct ClipboardImage {
    enum class Format {
        PNG,  // a whole PNG file
        DIB,  // a BITMAPINFOHEADER followed by the pixels (a BMP file without its 14-byte file header)
    };
    Format format = Format::PNG;
    std::string bytes;
};

struct ClipboardError {
    enum class Kind {
        Unavailable,  // the clipboard could not be opened (held by another program, no display)
        Empty,        // it holds no content of the kind asked for
        ReadFailed,   // the content was announced but could not be read
    };
    Kind kind = Kind::Unavailable;
    std::string detail;  // the system's text
};

class Clipboard {
  public:
    // A number that changes whenever the clipboard's contents change; 0 when it cannot be told.
    static uint32_t SequenceNumber();
    // Whether an image is on offer; reads no content.
    static bool HasImage();
    static std::expected<ClipboardImage, ClipboardError> ReadImage();
    // The copied files' paths as offered, in clipboard order (absolute, not checked against the disk).
    static std::expected<std::vector<std::string>, ClipboardError> ReadFiles();
    // Whether copies made in other programs are seen while this program's window has no focus: false
    // on a Wayland compositor without data-control (GNOME, weston), where only the focused window
    // learns of a new selection.
    static bool SeesCopiesWithoutFocus();
};

}  // namespace platform
