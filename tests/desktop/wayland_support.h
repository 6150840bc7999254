#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_env.h"

// Wayland sessions for the tests: real headless compositors (sway offers wlr data-control, weston
// offers none) and the real desktop portal (xdg-desktop-portal) with the tests' GlobalShortcuts
// backend (shortcuts_backend.cpp), each started by the test and ended with it.
namespace waylandtest {

using namespace std::chrono_literals;

// A program beside the test: its standard input and output are pipes of ours, its standard error
// goes to `log`. The environment is the test's with `env` applied (an empty value removes a name).
class Process {
  public:
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log);
    ~Process();  // SIGTERM, then waits for it
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    // The next line of its standard output; nullopt when it ended or `limit` passed first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = 20s);
    void Write(const std::string& line);
    // Sends it a signal (SIGHUP: a daemon reads its configuration again).
    void Signal(int number) const;

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buffered_;
};

// Puts the file on the clipboard of the compositor of WAYLAND_DISPLAY as `type`, as another program
// would (wl-copy goes on serving it), and returns once the compositor offers it: wl-copy may still be
// setting it when its first process ends. False when that did not happen.
bool Copy(const std::string& type, const std::filesystem::path& file);

class Compositor {
  public:
    enum class Kind { Sway, Weston };
    explicit Compositor(Kind kind);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Empty once it accepts clients; else why it did not start.
    const std::string& error() const { return error_; }
    // Its socket's absolute path: the value of WAYLAND_DISPLAY for its clients.
    const std::string& socket() const { return socket_; }

  private:
    void startSway();
    void startWeston();

    testsupport::TempDir dir_;
    std::optional<Process> process_;
    std::string socket_, error_;
};

// xdg-desktop-portal on the test's session bus, its GlobalShortcuts backed by the tests' backend
// (which binds with `trigger`, declines, or leaves the request unanswered).
class Portal {
  public:
    enum class Answer { Bind, Decline, Never };
    explicit Portal(Answer answer = Answer::Bind, const std::string& trigger = "Ctrl+Shift+Q");
    Portal(const Portal&) = delete;
    Portal& operator=(const Portal&) = delete;

    const std::string& error() const { return error_; }
    // The backend's next report ("bind ID TRIGGER", "closed"); nullopt when none came in time.
    std::optional<std::string> NextReport(std::chrono::milliseconds limit = 20s) {
        return backend_->ReadLine(limit);
    }
    // "activate", or "change TRIGGER".
    void Send(const std::string& command) { backend_->Write(command); }

  private:
    testsupport::TempDir dir_;
    std::optional<Process> backend_, frontend_;
    std::string error_;
};

}  // namespace waylandtest
