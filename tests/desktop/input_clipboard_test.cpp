/*
 * Checks platform::Clipboard against other X clients that own the CLIPBOARD selection: xclip for
 * pictures and file lists, and a bare Xlib window for an owner that stays silent. Each copy is
 * followed by a wait on OwnerChanges, so that the reads see the new owner and not the previous
 * one. GTK calls made by the tests themselves go through inputtest::OnLoop. The tests share one
 * clipboard, and the first needs it still unowned, so their order matters.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "tests/desktop/input_support.h"
#include "tests/support/temp_env.h"

// Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using platform::Clipboard;
using platform::ClipboardError;
using platform::ClipboardImage;

// Counts the CLIPBOARD owner changes that the main loop has dispatched. Connected after the code under
// test, so once a change is counted here the clipboard code has seen it too.
class OwnerChanges {
  public:
    OwnerChanges() {
        inputtest::OnLoop([this] {
            handler_ = g_signal_connect_after(board(), "owner-change", G_CALLBACK(onChange), this);
        });
    }
    // The handler holds a raw pointer to this object, so it is disconnected on the loop, where no
    // callback can be running at the same moment, before the counter goes away.
    ~OwnerChanges() {
        inputtest::OnLoop([this] { g_signal_handler_disconnect(board(), handler_); });
    }
    OwnerChanges(const OwnerChanges&) = delete;
    OwnerChanges& operator=(const OwnerChanges&) = delete;

    // The count is cumulative: the third call waits for a total of three, so a change that was
    // dispatched before the call is not missed. Call it once for each change of owner.
    bool AwaitNext() { return count_.AwaitAtLeast(++expected_); }

  private:
    static GtkClipboard* board() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
    static void onChange(GtkClipboard*, GdkEvent*, gpointer self) {
        static_cast<OwnerChanges*>(self)->count_.Raise();
    }

    inputtest::Counter count_;
    int expected_ = 0;
    gulong handler_ = 0;
};

// Another program takes the clipboard, offering one target with the file's bytes.
void copyWithXclip(OwnerChanges& changes, const std::string& target, const std::filesystem::path& file) {
    // xclip leaves a background process serving the selection, so the program returns here while
    // the clipboard stays owned.
    ASSERT_EQ(inputtest::RunProgram({"xclip", "-selection", "clipboard", "-t", target, "-i", file.string()}),
              0);
    ASSERT_TRUE(changes.AwaitNext()) << "no owner change after copying " << target;
}

// A small picture with an alpha channel, encoded by gdk-pixbuf.
std::string encodedPicture(const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 5, 3);
    // A new pixbuf has uninitialised pixels; the fill gives the picture defined content.
    gdk_pixbuf_fill(pixbuf, 0x3080C0FF);
    gchar* buffer = nullptr;
    gsize length = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, type, nullptr, nullptr);
    g_object_unref(pixbuf);
    // Encoded pictures contain zero bytes, so the length is passed explicitly. A failed save gives
    // an empty string.
    std::string bytes = saved ? std::string(buffer, length) : std::string();
    g_free(buffer);
    return bytes;
}

TEST(GtkClipboard, EmptyClipboardOffersNeitherImageNorFiles) {
    // The sequence number is expected to be nonzero even before anything has been copied.
    EXPECT_NE(Clipboard::SequenceNumber(), 0U);
    EXPECT_FALSE(Clipboard::HasImage());
    auto image = Clipboard::ReadImage();
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, ClipboardError::Kind::Empty);
    auto files = Clipboard::ReadFiles();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind, ClipboardError::Kind::Empty);
}

TEST(GtkClipboard, CopiedImageChangesTheSequenceAndReadsBackExactly) {
    struct Case {
        const char* target;
        const char* encoder;
        ClipboardImage::Format format;
        size_t headerDropped;  // a BMP file is handed over without its file header
    };
    testsupport::TempDir dir;
    OwnerChanges changes;
    for (const Case& c : {Case{"image/png", "png", ClipboardImage::Format::PNG, 0},
                          Case{"image/bmp", "bmp", ClipboardImage::Format::DIB, 14}}) {
        SCOPED_TRACE(c.target);
        const std::string bytes = encodedPicture(c.encoder);
        // This stops on a failed encoding, which yields no bytes, and keeps the substr below
        // within range: for the BMP the comparison starts at byte 14.
        ASSERT_GT(bytes.size(), c.headerDropped);
        const auto file = dir.path() / (std::string("picture.") + c.encoder);
        testsupport::WriteFile(file, bytes);

        // Taken before the copy, since the number may move as soon as xclip becomes the owner.
        const uint32_t before = Clipboard::SequenceNumber();
        copyWithXclip(changes, c.target, file);
        EXPECT_NE(Clipboard::SequenceNumber(), before);
        EXPECT_NE(Clipboard::SequenceNumber(), 0U);
        EXPECT_TRUE(Clipboard::HasImage());
        auto image = Clipboard::ReadImage();
        ASSERT_TRUE(image) << image.error().detail;
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->bytes, bytes.substr(c.headerDropped));
        EXPECT_FALSE(Clipboard::ReadFiles());
    }
}

// The answer comes through the main loop, so a read made on it must run the loop while it waits.
TEST(GtkClipboard, ReadOnTheMainLoopItselfGetsItsAnswer) {
    testsupport::TempDir dir;
    OwnerChanges changes;
    const std::string png = encodedPicture("png");
    testsupport::WriteFile(dir.path() / "p.png", png);
    copyWithXclip(changes, "image/png", dir.path() / "p.png");
    // A default-constructed expected already counts as a success, so the byte comparison below is
    // what proves that the read delivered the picture.
    std::expected<ClipboardImage, ClipboardError> image;
    inputtest::OnLoop([&] { image = Clipboard::ReadImage(); });
    ASSERT_TRUE(image) << image.error().detail;
    EXPECT_EQ(image->bytes, png);
}

TEST(GtkClipboard, CopiedFilesAreReadAsLocalPathsInOrder) {
    struct Case {
        const char* name;
        const char* target;
        const char* text;
        std::vector<std::string> paths;
    };
    // The leading copy or cut word is not a path, and percent escapes are decoded: %20 becomes a
    // space and %E5%9B%BE the three UTF-8 bytes of 图. Of the five lines in the last list two
    // remain: the comment, the web address and the file on another host are dropped, while
    // localhost counts as local. The %23 becomes a # inside the path and does not start a comment.
    const std::vector<Case> cases = {
        {"file manager copy",
         "x-special/gnome-copied-files",
         "copy\nfile:///tmp/shots/a%20b.png\nfile:///tmp/%E5%9B%BE/c.jpg",
         {"/tmp/shots/a b.png", "/tmp/图/c.jpg"}},
        {"file manager cut", "x-special/gnome-copied-files", "cut\nfile:///srv/x.gif\n", {"/srv/x.gif"}},
        {"uri list with comments and web addresses",
         "text/uri-list",
         "# copied by a browser\r\nfile:///home/u/one.png\r\nhttps://example.com/two.png\r\n"
         "file://localhost/home/u/three%23.webp\r\nfile://elsewhere.example/share/four.png\r\n",
         {"/home/u/one.png", "/home/u/three#.webp"}},
    };
    testsupport::TempDir dir;
    OwnerChanges changes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "list.txt";
        testsupport::WriteFile(file, c.text);
        copyWithXclip(changes, c.target, file);
        auto files = Clipboard::ReadFiles();
        ASSERT_TRUE(files) << files.error().detail;
        EXPECT_EQ(*files, c.paths);
        EXPECT_FALSE(Clipboard::HasImage());
        // Text on the clipboard is no image, which is reported as Empty; ReadFailed is for an
        // owner that does not deliver.
        auto image = Clipboard::ReadImage();
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().kind, ClipboardError::Kind::Empty);
    }
}

TEST(GtkClipboard, ListWithoutLocalFilesIsEmpty) {
    testsupport::TempDir dir;
    OwnerChanges changes;
    const auto file = dir.path() / "list.txt";
    // The target is offered and readable, but none of its entries is a local file. The result is
    // the Empty error, not a successful read of an empty list.
    testsupport::WriteFile(file, "# nothing local\nhttps://example.com/a.png\nftp://example.com/b.png\n");
    copyWithXclip(changes, "text/uri-list", file);
    auto files = Clipboard::ReadFiles();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind, ClipboardError::Kind::Empty);
}

// An owner that takes the clipboard and then never answers a request.
TEST(GtkClipboard, SilentOwnerMakesReadsFailInsteadOfHanging) {
    OwnerChanges changes;
    // This is a separate connection whose events are never read, so requests sent to its window
    // stay unanswered. The window is never mapped; it exists because a selection needs a window as
    // its owner.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), window, CurrentTime);
    // Xlib buffers requests; without this round trip the ownership request might not reach the
    // server and the wait below could time out.
    XSync(display, False);
    ASSERT_TRUE(changes.AwaitNext());

    auto image = Clipboard::ReadImage();
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, ClipboardError::Kind::ReadFailed);
    auto files = Clipboard::ReadFiles();
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().kind, ClipboardError::Kind::ReadFailed);

    // The next owner is read normally, although the requests to the silent one are still pending.
    testsupport::TempDir dir;
    const std::string png = encodedPicture("png");
    testsupport::WriteFile(dir.path() / "next.png", png);
    copyWithXclip(changes, "image/png", dir.path() / "next.png");
    auto next = Clipboard::ReadImage();
    ASSERT_TRUE(next) << next.error().detail;
    EXPECT_EQ(next->bytes, png);
    // Closing the connection destroys the silent window. It comes last so that the requests are
    // still pending during the read above, and by now xclip owns the selection, so the closing
    // does not change the owner.
    XCloseDisplay(display);
}

}  // namespace
