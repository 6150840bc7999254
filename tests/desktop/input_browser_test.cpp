/*
 * Registers a temporary handler for a made-up scheme and checks what platform::OpenURL delivers to
 * it. The suite's setup writes a script, a desktop entry naming it and a default-applications
 * list, then points the XDG variables at them. The script's output travels through a named pipe,
 * which awaitOpened reads after the call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/browser.h"
#include "tests/support/temp_env.h"

namespace {

// A desktop whose only handler of the "korvextest" scheme is a script that writes the address it was
// given into a pipe. Set up before GLib first reads the XDG directories.
class BrowserOpener : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new testsupport::TempDir();
        const auto data = root_->path() / "data", config = root_->path() / "config";
        std::filesystem::create_directories(data / "applications");
        std::filesystem::create_directories(config);
        const auto script = root_->path() / "opener.sh";
        testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + pipe().string() + "\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The pipe has to exist before the script runs, because the shell's redirection would
        // otherwise create a regular file of that name.
        ASSERT_EQ(mkfifo(pipe().c_str(), 0600), 0);
        testsupport::WriteFile(data / "applications" / "korvex-test-opener.desktop",
                               "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" +
                                   script.string() + " %u\nMimeType=x-scheme-handler/korvextest;\n");
        testsupport::WriteFile(
            config / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/korvextest=korvex-test-opener.desktop\n");
        // The home and the system-wide variables both point at the temporary directories, so
        // handlers installed on the machine take no part in the lookup.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", data.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    }
    static void TearDownTestSuite() { delete root_; }

    static std::filesystem::path pipe() { return root_->path() / "opened"; }

    // What the handler wrote, or "" when it wrote nothing within `limitMs`.
    static std::string awaitOpened(int limitMs) {
        // A non-blocking open for reading succeeds before there is a writer, while the script's
        // own open waits for a reader, so either side may come first.
        const int fd = open(pipe().c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return "";
        std::string text;
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        // The limit applies to each wait, not to the total. Once the script closes its end, read
        // returns 0 and the loop stops.
        while (poll(&p, 1, limitMs) > 0) {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        return text;
    }

    static inline testsupport::TempDir* root_ = nullptr;
};

TEST_F(BrowserOpener, HandsTheAddressOverAsOneArgumentWithoutAShell) {
    // A shell would expand $(id) and strip the quotes, and splitting at the space would cut "$1"
    // off after 'x'; equality with the whole address rules out both.
    const std::string url = "korvextest://open/path?a=1&b=$(id)&c='x' \"y\";z";
    auto opened = platform::OpenURL(url);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(awaitOpened(10000), url);
}

TEST_F(BrowserOpener, SchemeWithoutHandlerFailsWithGIOsText) {
    auto opened = platform::OpenURL("korvexnohandler://x");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
}

}  // namespace
