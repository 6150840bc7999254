#include "platform/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/gtk/main_loop.h"
#include "platform/wayland/selection.h"

namespace platform {
namespace {

// A selection owner that never answers must not hold a backend thread for ever; GTK's own limit is
// half a minute.
constexpr std::chrono::seconds kReadLimit{2};
constexpr size_t kBMPFileHeader = 14;

constexpr std::string_view kPNG = "image/png";
constexpr std::string_view kBMPTypes[] = {"image/bmp", "image/x-bmp", "image/x-MS-bmp"};
constexpr std::string_view kGnomeFiles = "x-special/gnome-copied-files";
constexpr std::string_view kURIList = "text/uri-list";

using Targets = std::vector<std::string>;

// The answer of one asynchronous GTK request, shared with its callback so that a caller that gave up
// waiting leaves nothing dangling behind.
template <typename T>
struct Pending {
    std::mutex mu;
    std::condition_variable done;
    std::optional<T> value;  // guarded by mu

    void set(T v) {
        {
            std::lock_guard lock(mu);
            value = std::move(v);
        }
        done.notify_all();
    }
};

// Starts `request` on the main loop and waits for its answer until `limit`. On the main loop itself
// the loop is iterated here, since the answer can only arrive through it.
template <typename T>
std::optional<T> awaitOnMain(std::function<void(std::shared_ptr<Pending<T>>)> request,
                             std::chrono::steady_clock::duration limit) {
    auto pending = std::make_shared<Pending<T>>();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (g_main_context_is_owner(g_main_context_default())) {
        request(pending);
        // Wakes the loop at least once per `limit`, so that the deadline is noticed while nothing else
        // happens.
        GSource* wake = g_timeout_source_new(
            static_cast<guint>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(wake, nullptr);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(pending->mu);
                if (pending->value) break;
            }
            g_main_context_iteration(nullptr, TRUE);
        }
        g_source_destroy(wake);
        g_source_unref(wake);
        std::lock_guard lock(pending->mu);
        return pending->value;
    }
    gtk::PostToMain([request, pending] { request(pending); });
    std::unique_lock lock(pending->mu);
    pending->done.wait_until(lock, deadline, [&] { return pending->value.has_value(); });
    return pending->value;
}

// In a Wayland session with data-control the selection is followed by a client of its own, which sees
// every copy; elsewhere GTK follows it (on Wayland only while the window has focus). Connected once,
// on first use; null when there is no such compositor.
const wayland::SelectionWatch* dataControl() {
    static const std::unique_ptr<wayland::SelectionWatch> watch =
        []() -> std::unique_ptr<wayland::SelectionWatch> {
        if (!wayland::InWaylandSession()) return nullptr;
        auto connected = wayland::SelectionWatch::Connect();
        return connected ? std::move(*connected) : nullptr;
    }();
    return watch.get();
}

// Bumped by every change of the CLIPBOARD selection's owner (XFixes), read from any thread.
std::atomic<uint32_t> sequence{1};
std::atomic<bool> watching{false};
std::mutex watchMu;  // serialises the one-time connection of the owner-change handler

void onOwnerChange(GtkClipboard*, GdkEvent*, gpointer) {
    uint32_t next = sequence.load() + 1;
    if (next == 0) next = 1;  // 0 means "cannot tell"
    sequence.store(next);
}

GtkClipboard* clipboard() {
    GdkDisplay* display = gdk_display_get_default();
    return display == nullptr ? nullptr : gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

// Connects the owner-change handler once; false when there is no display or the main loop did not
// answer in time (the next call tries again).
bool ensureWatching() {
    if (watching.load()) return true;
    std::lock_guard lock(watchMu);
    if (watching.load()) return true;
    std::optional<bool> connected = awaitOnMain<bool>(
        [](std::shared_ptr<Pending<bool>> pending) {
            GtkClipboard* cb = clipboard();
            if (cb != nullptr) g_signal_connect(cb, "owner-change", G_CALLBACK(onOwnerChange), nullptr);
            pending->set(cb != nullptr);
        },
        kReadLimit);
    if (connected.value_or(false)) watching.store(true);
    return watching.load();
}

ClipboardError failure(ClipboardError::Kind kind, std::string detail) {
    return {kind, std::move(detail)};
}

ClipboardError noDisplay() {
    return failure(ClipboardError::Kind::Unavailable, "no X display to read the clipboard from");
}

struct TargetsReply {
    bool display = false;
    Targets names;
};

void targetsReceived(GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
    std::unique_ptr<std::shared_ptr<Pending<TargetsReply>>> pending(
        static_cast<std::shared_ptr<Pending<TargetsReply>>*>(data));
    TargetsReply reply;
    reply.display = true;
    for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(atoms[i]);
        reply.names.emplace_back(name);
        g_free(name);
    }
    (*pending)->set(std::move(reply));
}

// The targets on offer. An owner that does not answer the request in time is a read failure; an
// empty clipboard (no owner) offers nothing.
std::expected<Targets, ClipboardError> offeredTargets() {
    if (const wayland::SelectionWatch* watch = dataControl()) {
        if (watch->Sequence() == 0)
            return std::unexpected(
                failure(ClipboardError::Kind::Unavailable, "the Wayland compositor has gone"));
        return watch->MimeTypes();
    }
    if (!ensureWatching()) return std::unexpected(noDisplay());
    std::optional<TargetsReply> reply = awaitOnMain<TargetsReply>(
        [](std::shared_ptr<Pending<TargetsReply>> pending) {
            GtkClipboard* cb = clipboard();
            if (cb == nullptr) return pending->set({});
            gtk_clipboard_request_targets(cb, targetsReceived, new std::shared_ptr(pending));
        },
        kReadLimit);
    if (!reply)
        return std::unexpected(
            failure(ClipboardError::Kind::ReadFailed, "the clipboard owner did not answer"));
    if (!reply->display) return std::unexpected(noDisplay());
    return std::move(reply->names);
}

bool offers(const Targets& targets, std::string_view name) {
    return std::ranges::find(targets, name) != targets.end();
}

std::optional<std::string_view> bmpTarget(const Targets& targets) {
    for (std::string_view name : kBMPTypes) {
        if (offers(targets, name)) return name;
    }
    return std::nullopt;
}

struct ContentsReply {
    bool ok = false;
    std::string bytes;
};

void contentsReceived(GtkClipboard*, GtkSelectionData* data, gpointer user) {
    std::unique_ptr<std::shared_ptr<Pending<ContentsReply>>> pending(
        static_cast<std::shared_ptr<Pending<ContentsReply>>*>(user));
    ContentsReply reply;
    const gint length = data == nullptr ? -1 : gtk_selection_data_get_length(data);
    if (length >= 0) {
        const guchar* bytes = gtk_selection_data_get_data(data);
        reply.ok = true;
        if (bytes != nullptr)
            reply.bytes.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
    }
    (*pending)->set(std::move(reply));
}

// The bytes of one target; the owner refusing or not answering in time is a read failure.
std::expected<std::string, ClipboardError> readTarget(std::string_view target) {
    const std::string name(target);
    if (const wayland::SelectionWatch* watch = dataControl()) {
        std::expected<std::string, std::string> bytes = watch->Read(name, kReadLimit);
        if (!bytes) return std::unexpected(failure(ClipboardError::Kind::ReadFailed, bytes.error()));
        return std::move(*bytes);
    }
    std::optional<ContentsReply> reply = awaitOnMain<ContentsReply>(
        [name](std::shared_ptr<Pending<ContentsReply>> pending) {
            GtkClipboard* cb = clipboard();
            if (cb == nullptr) return pending->set({});
            gtk_clipboard_request_contents(cb, gdk_atom_intern(name.c_str(), FALSE), contentsReceived,
                                           new std::shared_ptr(pending));
        },
        kReadLimit);
    if (!reply)
        return std::unexpected(failure(ClipboardError::Kind::ReadFailed,
                                       "the clipboard owner did not send " + name + " in time"));
    if (!reply->ok)
        return std::unexpected(
            failure(ClipboardError::Kind::ReadFailed, "the clipboard owner refused " + name));
    return std::move(reply->bytes);
}

std::string_view trimLine(std::string_view line) {
    while (!line.empty() &&
           (line.back() == '\r' || line.back() == ' ' || line.back() == '\t' || line.back() == '\0'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(trimLine(text.substr(0, end)));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A file:// URI of this machine as a local path; anything else (other schemes, other hosts,
// malformed escapes) is not a local file.
std::optional<std::string> localPath(std::string_view uri) {
    const std::string text(uri);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
    std::unique_ptr<gchar, decltype(&g_free)> ownedPath(path, g_free), ownedHost(host, g_free);
    if (path == nullptr) return std::nullopt;
    const std::string_view hostName = host == nullptr ? "" : host;
    if (!hostName.empty() && hostName != "localhost" && hostName != g_get_host_name()) return std::nullopt;
    return std::string(path);
}

// "x-special/gnome-copied-files": "copy" or "cut", then one URI per line. "text/uri-list": one URI
// per line, "#" lines are comments.
std::vector<std::string> parseFileList(std::string_view text, bool gnome) {
    std::vector<std::string_view> lines = splitLines(text);
    if (gnome && !lines.empty() && (lines.front() == "copy" || lines.front() == "cut"))
        lines.erase(lines.begin());
    std::vector<std::string> paths;
    for (std::string_view line : lines) {
        if (line.empty() || line.front() == '#') continue;
        if (std::optional<std::string> path = localPath(line)) paths.push_back(std::move(*path));
    }
    return paths;
}

}  // namespace

uint32_t Clipboard::SequenceNumber() {
    if (const wayland::SelectionWatch* watch = dataControl()) return watch->Sequence();
    return ensureWatching() ? sequence.load() : 0;
}

bool Clipboard::SeesCopiesWithoutFocus() {
    return !wayland::InWaylandSession() || dataControl() != nullptr;
}

bool Clipboard::HasImage() {
    std::expected<Targets, ClipboardError> targets = offeredTargets();
    return targets && (offers(*targets, kPNG) || bmpTarget(*targets));
}

std::expected<ClipboardImage, ClipboardError> Clipboard::ReadImage() {
    std::expected<Targets, ClipboardError> targets = offeredTargets();
    if (!targets) return std::unexpected(targets.error());
    if (offers(*targets, kPNG)) {
        std::expected<std::string, ClipboardError> bytes = readTarget(kPNG);
        if (!bytes) return std::unexpected(bytes.error());
        return ClipboardImage{.format = ClipboardImage::Format::PNG, .bytes = std::move(*bytes)};
    }
    std::optional<std::string_view> bmp = bmpTarget(*targets);
    if (!bmp) return std::unexpected(failure(ClipboardError::Kind::Empty, "no image on the clipboard"));
    std::expected<std::string, ClipboardError> bytes = readTarget(*bmp);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() <= kBMPFileHeader || !bytes->starts_with("BM"))
        return std::unexpected(
            failure(ClipboardError::Kind::ReadFailed, "the clipboard's bitmap is not a BMP file"));
    bytes->erase(0, kBMPFileHeader);
    return ClipboardImage{.format = ClipboardImage::Format::DIB, .bytes = std::move(*bytes)};
}

std::expected<std::vector<std::string>, ClipboardError> Clipboard::ReadFiles() {
    std::expected<Targets, ClipboardError> targets = offeredTargets();
    if (!targets) return std::unexpected(targets.error());
    const bool gnome = offers(*targets, kGnomeFiles);
    if (!gnome && !offers(*targets, kURIList))
        return std::unexpected(failure(ClipboardError::Kind::Empty, "no files on the clipboard"));
    std::expected<std::string, ClipboardError> text = readTarget(gnome ? kGnomeFiles : kURIList);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> paths = parseFileList(*text, gnome);
    if (paths.empty())
        return std::unexpected(failure(ClipboardError::Kind::Empty, "no local files on the clipboard"));
    return paths;
}

}  // namespace platform
