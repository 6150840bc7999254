#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// One running copy per user: an exclusive flock on "<dir>/korvex-desktop.lock", held for the life of
// the process, and a Unix socket "<dir>/korvex-desktop.sock" on which a later copy asks the running one
// to present its window. Only connections from the same user are honoured.
//
// The lock and the socket can be taken by a small launcher that then execs the window program: the
// process stays the same, the lock stays held, and later copies can connect (their requests wait in
// the socket's queue) while the window program is still loading. The launcher's `AcquireForExec`
// leaves both open across exec and names them in the environment; the window program's `Acquire`
// takes them over.
class SingleInstance {
  public:
    // $XDG_RUNTIME_DIR when it is set and absolute, else `fallback` (the data directory).
    static std::string DefaultDir(const std::string& fallback);

    explicit SingleInstance(std::string dir);
    ~SingleInstance();  // Release()
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock and starts listening: false when this copy now holds it, true when another copy
    // does. `onActivate` runs on the listener thread for each accepted "activate" request.
    std::expected<bool, std::string> Acquire(std::function<void()> onActivate);

    // The launcher's half: takes the lock and binds the socket without listening on a thread, and
    // marks both to survive exec. Same result as Acquire. The object must not be destroyed before the
    // exec (that would give the lock up).
    std::expected<bool, std::string> AcquireForExec();

    // Stops listening and gives the lock up; harmless when not held.
    void Release();
    bool Held() const;

    // Asks the copy that holds the lock in `dir` to present its window.
    static std::expected<void, std::string> SendActivate(const std::string& dir);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
