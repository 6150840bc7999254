#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The answer to "activate" of a copy that has no window (a command-line upload running its own
// queue): the asking copy waits for the lock instead of ending.
inline constexpr std::string_view kCommandLineAnswer = "command-line";
// The launcher's request with files (korvex-desktop FILE...): one absolute path a line, then an empty
// line; answered "added <count>", "error <text>" or "busy".
inline constexpr std::string_view kAddFilesVerb = "add-files";
// A window that starts while a command-line run holds the lock asks it to make way: the command stops
// its queue (unfinished uploads keep their place on the site), gives the lock up and hands its files
// to the window. Answered "yielding", or "no" by a copy that is no command-line run.
inline constexpr std::string_view kYieldVerb = "yield";
inline constexpr std::string_view kYieldingAnswer = "yielding";

// One end of a connection between two copies of the client on the instance socket: lines of text,
// each ended by "\n". Moves, never copies; closes the socket when it goes.
class InstanceChannel {
  public:
    InstanceChannel() = default;
    explicit InstanceChannel(std::intptr_t handle);
    ~InstanceChannel();
    InstanceChannel(InstanceChannel&& other) noexcept;
    InstanceChannel& operator=(InstanceChannel&& other) noexcept;
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // The next line without its "\n". nullopt when the other end closed, nothing came for `limit`
    // (a negative limit waits for ever), or the line grew past `maxBytes`.
    std::optional<std::string> ReadLine(size_t maxBytes, std::chrono::milliseconds limit);
    // Writes `line` and "\n" whole; false once the other end has gone.
    bool WriteLine(std::string_view line);
    // Whether the other end hung up (or this copy is giving its lock up); never blocks.
    bool Gone() const;
    // Ends the connection in both directions without closing the descriptor, so that a thread blocked
    // on it wakes up.
    void Shutdown();
    bool Open() const { return handle_ >= 0; }

  private:
    std::intptr_t handle_ = -1;  // the socket descriptor, or the pipe's handle on Windows; -1: none
    std::intptr_t wake_ = -1;    // Windows: the event that Shutdown sets to wake a waiting thread
    std::string buffered_;       // bytes read past the last line returned
};

// One running copy per user: an exclusive flock on "<dir>/korvex-desktop.lock", held for the life of
// the process, and a Unix socket "<dir>/korvex-desktop.sock" on which later copies make requests.
// Only connections from the same user are honoured, and a copy connects only to a socket bound and
// served by the same user. A request is a first line naming it:
//   "activate"  present the window; answered with one line (Requests::activateAnswer);
//   any other   handed with its connection to Requests::other, on a thread of its own.
//
// The lock and the socket can be taken by a small launcher that then execs the window program: the
// process stays the same, the lock stays held, and later copies can connect (their requests wait in
// the socket's queue) while the window program is still loading. The launcher's `AcquireForExec`
// leaves both open across exec and names them in the environment; the window program's `Acquire`
// takes them over.
class SingleInstance {
  public:
    // What this copy does with the requests of later ones.
    struct Requests {
        std::function<void()> activate;  // on the listener thread
        std::string activateAnswer = "activated";
        // Runs on a thread of its own (a few at once; more are refused). The channel is shut down
        // when the lock is given up, so a handler waiting on it returns.
        std::function<void(const std::string& verb, InstanceChannel& channel)> other;
    };

    // $XDG_RUNTIME_DIR when it is set, absolute, and a folder of this user's with mode 0700; else
    // `fallback` (the data directory).
    static std::string DefaultDir(const std::string& fallback);

    explicit SingleInstance(std::string dir);
    ~SingleInstance();  // Release()
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and starts listening: false when this copy now holds it, true when another copy
    // does. `onActivate` runs on the listener thread for each accepted "activate" request.
    std::expected<bool, std::string> Acquire(std::function<void()> onActivate);
    std::expected<bool, std::string> AcquireServing(Requests requests);

    // The launcher's half: takes the lock and binds the socket without listening on a thread, and
    // marks both to survive exec. Same result as Acquire. The object must not be destroyed before the
    // exec (that would give the lock up).
    std::expected<bool, std::string> AcquireForExec();

    // Stops listening, ends the connections of running requests and waits for their handlers, and
    // gives the lock up; harmless when not held.
    void Release();
    bool Held() const;

    // Asks the copy that holds the lock in `dir` to present its window, and waits up to `answerWait`
    // for its answer: "" when none came (a copy that is still loading answers later, or never).
    static std::expected<std::string, std::string> SendActivate(
        const std::string& dir, std::chrono::milliseconds answerWait = std::chrono::milliseconds(0));
    // Opens a request `verb` to the copy that holds the lock in `dir`.
    static std::expected<InstanceChannel, std::string> Connect(const std::string& dir, std::string_view verb);
    // Blocks until no copy holds the lock in `dir` (it does not take it).
    static std::expected<void, std::string> WaitUntilFree(const std::string& dir);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
