// korvex-clipboard DIR: prints what `korvex upload --clipboard` should upload, one path a line: the
// files copied in a file manager, or else the copied image, written to a new file in DIR. Exit status
// 3 when the clipboard holds neither, 1 when it cannot be read. Xlib only, and only for that option, so
// that the command itself never loads the X libraries.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Must stay equal to kEmpty in cli/clipboard_input.cpp, which turns this status into its own
// message.
constexpr int kEmpty = 3;
// A selection owner that never answers must not hold the command for ever.
constexpr std::chrono::seconds kReadLimit{3};

// One exchange with the clipboard's owner. The deadline is set when the object is made and is not
// renewed, so all conversions together share the three seconds. main fills the members by
// position, so their order matters.
struct Selection {
    Display* display;
    Window window;
    Atom clipboard, property, incr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kReadLimit;

    // The next event of `type` for our window, or nothing by the deadline.
    std::optional<XEvent> next(int type) {
        while (true) {
            XEvent event;
            // XPending also flushes requests still buffered, so the conversion request has gone
            // out before poll waits for its answer. Events of other types are thrown away here.
            while (XPending(display) > 0) {
                XNextEvent(display, &event);
                if (event.type == type) return event;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The check must precede poll, where a negative timeout means waiting without limit.
            // Less than one millisecond rounds down to 0 and counts as expired.
            if (left.count() <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    // The property's whole value and type, deleting it (which asks an incremental sender for more).
    std::pair<std::string, Atom> take() {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1 << 26 allows 256 MiB. The True argument
        // deletes the property once it has been read to its end.
        XGetWindowProperty(display, window, property, 0, 1 << 26, True, AnyPropertyType, &type, &format,
                           &items, &after, &data);
        std::string bytes;
        if (data != nullptr) {
            // Format 32 items are longs in memory, whatever their size on the wire.
            const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
            // Five atoms of format 32 become 40 bytes where long has 8; main divides by
            // sizeof(long) to get the five back.
            bytes.assign(reinterpret_cast<char*>(data), items * unit);
            XFree(data);
        }
        return {bytes, type};
    }

    // Asks the owner for the clipboard in one format and returns its bytes, or nullopt on a
    // refusal or at the deadline. A large value may come in pieces: the first property then has
    // type INCR, and taking it, which deletes it, starts the transfer.
    std::optional<std::string> convert(Atom target) {
        XConvertSelection(display, clipboard, target, property, window, CurrentTime);
        // Property events that arrive ahead of this answer are dropped by next(), so the INCR
        // announcement is not mistaken for the first piece below.
        std::optional<XEvent> note = next(SelectionNotify);
        if (!note || note->xselection.property == None) return std::nullopt;
        auto [bytes, type] = take();
        if (type != incr) return bytes;
        std::string whole;
        while (true) {
            std::optional<XEvent> more = next(PropertyNotify);
            if (!more) return std::nullopt;
            // Deleting the property in take() raises an event as well, with state PropertyDelete;
            // only a new value means another piece is ready.
            if (more->xproperty.atom != property || more->xproperty.state != PropertyNewValue) continue;
            auto [chunk, chunkType] = take();
            // An empty piece is the sender's mark for the end. Stopping at the deadline instead
            // returns nullopt, so a partial value is not passed on.
            if (chunk.empty()) return whole;
            whole += chunk;
        }
    }
};

// Returns -1 for a character that is no hex digit, which filePaths tests before it combines two
// digits.
int fromHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Local paths of a URI list ("file://" lines; comments and other schemes are left out).
std::vector<std::string> filePaths(std::string_view text) {
    std::vector<std::string> paths;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // URI lists end their lines with CRLF, and a trailing NUL would otherwise become part of
        // the last path.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0'))
            line.remove_suffix(1);
        // This also drops the leading "copy" or "cut" line of the gnome-copied-files format, so
        // both formats go through the same parser.
        if (!line.starts_with("file://")) continue;
        line.remove_prefix(7);
        if (const size_t slash = line.find('/'); slash != std::string_view::npos) line.remove_prefix(slash);
        std::string path;
        for (size_t i = 0; i < line.size(); ++i) {
            // "%20" becomes 2 * 16 + 0 = 32, a space. A '%' without two hex digits after it is
            // kept as it stands.
            if (line[i] == '%' && i + 2 < line.size() && fromHex(line[i + 1]) >= 0 &&
                fromHex(line[i + 2]) >= 0) {
                path += static_cast<char>(fromHex(line[i + 1]) * 16 + fromHex(line[i + 2]));
                i += 2;
            } else {
                path += line[i];
            }
        }
        // The output has one path a line, so a name containing a newline would reach the reader as
        // two paths.
        if (path.find('\n') == std::string::npos) paths.push_back(path);
    }
    return paths;
}

// Creates the file readable by its owner alone and fails if the name already exists, a symbolic
// link included. True means that every byte was written.
bool writeNew(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A short write goes round the loop again from done; an error or zero ends it, and the
        // final comparison then gives false.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvex-clipboard DIR\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "korvex-clipboard: no X display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // The window is never shown; it receives the answers. Property events must be selected before
    // the first conversion, or a transfer in pieces would wait for events that do not come.
    XSelectInput(display, window, PropertyChangeMask);
    Selection sel{display, window, XInternAtom(display, "CLIPBOARD", False),
                  XInternAtom(display, "KORVEX_CLIPBOARD", False), XInternAtom(display, "INCR", False)};
    const Atom targetsAtom = XInternAtom(display, "TARGETS", False);
    std::vector<Atom> offered;
    // Asks which formats the owner offers. With no owner the conversion is refused, the list stays
    // empty and the program ends with kEmpty.
    if (std::optional<std::string> list = sel.convert(targetsAtom)) {
        const auto* atoms = reinterpret_cast<const long*>(list->data());
        for (size_t i = 0; i < list->size() / sizeof(long); ++i)
            offered.push_back(static_cast<Atom>(atoms[i]));
    }
    const auto has = [&](Atom a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };

    int status = kEmpty;
    // Files come before images. The first list that yields a path stops the search; one with only
    // web addresses leaves the status at kEmpty, so the image formats are still tried.
    for (const char* files : {"x-special/gnome-copied-files", "text/uri-list"}) {
        const Atom target = XInternAtom(display, files, False);
        if (status != kEmpty || !has(target)) continue;
        if (std::optional<std::string> text = sel.convert(target)) {
            for (const std::string& path : filePaths(*text)) {
                std::printf("%s\n", path.c_str());
                status = 0;
            }
        }
    }
    for (const auto& [type, extension] : {std::pair{"image/png", "png"}, std::pair{"image/bmp", "bmp"}}) {
        const Atom target = XInternAtom(display, type, False);
        if (status != kEmpty || !has(target)) continue;
        std::optional<std::string> bytes = sel.convert(target);
        // An offered image that cannot be fetched is an error, not an empty clipboard, and status
        // 1 also keeps the next format from being tried.
        if (!bytes || bytes->empty()) {
            status = 1;
            continue;
        }
        // The clock reading makes the name new; should it repeat, writeNew fails instead of
        // overwriting.
        const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
        const std::string path = std::string(argv[1]) + "/clip-" + std::to_string(stamp) + "." + extension;
        status = writeNew(path, *bytes) ? 0 : 1;
        if (status == 0) std::printf("%s\n", path.c_str());
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return status;
}
