#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/instance_requests.h"

namespace platform {
namespace {

// Both names begin with a slash because they are appended directly to the directory:
// "/run/user/1000" gives "/run/user/1000/korvex-desktop.lock".
constexpr const char* kLockName = "/korvex-desktop.lock";
constexpr const char* kSocketName = "/korvex-desktop.sock";
// Later copies that arrive while the window program is still loading wait in this queue.
constexpr int kBacklog = 16;
// "<lock fd>,<socket fd>" of a lock taken by the launcher before it exec'ed this program.
constexpr const char* kInheritedVariable = "KORVEX_INSTANCE_FDS";

// The channel keeps a descriptor in a handle-sized field shared with the Windows build.
int fdOf(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// Reads errno, so call it straight after the failing call. In a return statement the text is built
// before local Fd objects close, so their close cannot change the error reported.
std::string sysError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Sole owner of a descriptor, where -1 means none. Moving leaves the source at -1, so each
// descriptor is closed by one owner.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Gives the descriptor up without closing it; the caller must close it from then on.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

std::expected<sockaddr_un, std::string> socketAddress(const std::string& dir) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + kSocketName;
    // The path needs room for its final NUL. On Linux sun_path has 108 bytes, so with the 20 bytes
    // of the socket name the directory may have at most 87.
    if (path.size() >= sizeof(addr.sun_path)) return std::unexpected("socket path too long: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

// The socket file of `path` was bound by this user: another user's socket in its place (a folder they
// could write) would receive what this copy hands over.
bool ourSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid();
}

// The kernel supplies the peer's user id, so nothing the peer sends can affect it. A failed query
// counts as a different user.
bool samePeerUser(int conn) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == getuid();
}

bool setCloseOnExec(int fd, bool on) {
    // The current flags are read first so that only the close-on-exec bit changes.
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC)) == 0;
}

// Compares device and inode, which identify the file itself. A closed descriptor or a missing path
// makes a stat call fail and gives false.
bool sameFile(int fd, const std::string& path) {
    struct stat byFd {};
    struct stat byPath {};
    return fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

bool isListeningSocket(int fd) {
    int listening = 0;
    socklen_t len = sizeof(listening);
    return getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening != 0;
}

// The lock and socket named by the launcher, when they are ours: the lock descriptor must be the
// lock file of `dir` and still hold the lock, the socket must be listening. Anything else (a stale
// or forged variable) is ignored and the lock is taken the ordinary way.
std::optional<std::pair<int, int>> inheritedLock(const std::string& lockPath) {
    const char* value = std::getenv(kInheritedVariable);
    if (value == nullptr) return std::nullopt;
    int lock = -1;
    int sock = -1;
    char end = 0;
    // The trailing %c detects leftover text: "7,8" converts two fields and passes, "7,8x" converts
    // three and is refused.
    const bool parsed = std::sscanf(value, "%d,%d%c", &lock, &sock, &end) == 2;
    unsetenv(kInheritedVariable);  // never passed on to the processes this one starts
    if (!parsed || lock < 0 || sock < 0 || lock == sock) return std::nullopt;
    // Locking again through the inherited descriptor succeeds at once, since it shares the open
    // file that already holds the lock. A separate open of the same file would fail here while
    // another copy holds it.
    if (!sameFile(lock, lockPath) || flock(lock, LOCK_EX | LOCK_NB) != 0 || !isListeningSocket(sock))
        return std::nullopt;
    // Exec needed these flags off; they go back on so that programs started later do not keep the
    // lock or socket open.
    if (!setCloseOnExec(lock, true) || !setCloseOnExec(sock, true)) return std::nullopt;
    return std::pair{lock, sock};
}

}  // namespace

namespace instance {

std::expected<InstanceChannel, std::string> OpenChannel(const std::string& dir) {
    auto addr = socketAddress(dir);
    if (!addr) return std::unexpected(addr.error());
    // Both ends are checked before anything is sent: the file's owner, then the listening process's.
    if (!ourSocket(addr->sun_path))
        return std::unexpected(std::string(addr->sun_path) + ": not this user's socket");
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return std::unexpected(sysError("socket"));
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0)
        return std::unexpected(sysError(std::string("connect ") + addr->sun_path));
    if (!samePeerUser(sock.get()))
        return std::unexpected(std::string(addr->sun_path) + ": served by another user");
    return InstanceChannel(sock.release());
}

std::optional<size_t> ReadSome(std::intptr_t handle, std::intptr_t /*wake*/, char* buffer, size_t size,
                               std::chrono::milliseconds wait) {
    pollfd p{fdOf(handle), POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(wait.count()));
    // 0 means a signal interrupted the wait and nothing was read, so the caller may try again.
    // nullopt stands for a timeout, end of stream or an error alike.
    if (ready < 0 && errno == EINTR) return 0;
    if (ready <= 0) return std::nullopt;
    const ssize_t n = ::read(fdOf(handle), buffer, size);
    if (n < 0 && errno == EINTR) return 0;
    if (n <= 0) return std::nullopt;
    return static_cast<size_t>(n);
}

std::optional<size_t> WriteSome(std::intptr_t handle, std::intptr_t /*wake*/, const char* data, size_t size) {
    while (true) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // could end the process. Fewer than `size` bytes may go out, so the caller has to send the
        // rest. A `size` of 0 also ends in nullopt.
        const ssize_t n = ::send(fdOf(handle), data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        return static_cast<size_t>(n);
    }
}

std::string LastSystemError(std::string_view what) {
    return sysError(std::string(what));
}

}  // namespace instance

struct SingleInstance::Impl {
    std::string dir;
    mutable std::mutex mu;
    Fd lock;      // guarded by mu; the flock'ed file while held
    Fd listener;  // guarded by mu
    // Set before the thread starts and reset after it is joined, which lets the thread read them,
    // and `listener`, without mu.
    Fd wakeRead, wakeWrite;
    std::thread thread;         // guarded by mu; the listener loop
    instance::Server requests;  // started before the listener, ended by Release once it has stopped

    // Takes the lock and binds the socket (mu held): false when this copy now holds the lock, true
    // when another copy does.
    std::expected<bool, std::string> takeLock() {
        const std::string lockPath = dir + kLockName;
        // O_NOFOLLOW refuses a symbolic link in place of the lock file.
        Fd file(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file) return std::unexpected(sysError("open " + lockPath));
        if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) return true;
            return std::unexpected(sysError("flock " + lockPath));
        }
        auto addr = socketAddress(dir);
        if (!addr) return std::unexpected(addr.error());
        Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!sock) return std::unexpected(sysError("socket"));
        // Holding the lock makes any socket file left behind a stale one from a copy that died.
        ::unlink(addr->sun_path);
        // The mask makes the socket file accessible to its owner only from the moment bind creates
        // it. It applies to the whole process, so it is restored at once; umask leaves bind's
        // errno intact.
        const mode_t old = umask(0077);
        const int bound = ::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
        umask(old);
        if (bound != 0) return std::unexpected(sysError(std::string("bind ") + addr->sun_path));
        if (::listen(sock.get(), kBacklog) != 0) return std::unexpected(sysError("listen"));
        // Stored only after every step succeeded. An earlier return closes the local descriptors,
        // which drops the lock, so `lock` and `listener` are set together or not at all.
        lock = std::move(file);
        listener = std::move(sock);
        return false;
    }

    // Starts the listener thread over the held lock and socket (mu held).
    std::expected<bool, std::string> startListening(Requests handlers) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            // The text is taken before the resets, as closing may change errno. Dropping the lock
            // makes Held report false after this failure.
            const std::string error = sysError("pipe");
            listener.reset();
            lock.reset();
            return std::unexpected(error);
        }
        wakeRead = Fd(pipeFds[0]);
        wakeWrite = Fd(pipeFds[1]);
        // Must come before the thread, which may call Serve as soon as it runs.
        requests.Start(std::move(handlers));
        thread = std::thread([this] { listen(); });
        return false;
    }

    void listen() {
        while (true) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the listener, so once Release has written its byte no waiting
            // connection is accepted. The byte stays unread because the loop ends here.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            const int conn = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0) continue;
            // Wrapped before the user check, so that refusing a connection also closes it.
            InstanceChannel channel(conn);
            if (!samePeerUser(conn)) continue;
            requests.Serve(std::move(channel));
        }
    }
};

SingleInstance::SingleInstance(std::string dir) : impl_(std::make_unique<Impl>()) {
    impl_->dir = std::move(dir);
}

SingleInstance::~SingleInstance() {
    Release();
}

InstanceChannel::InstanceChannel(std::intptr_t handle) : handle_(handle) {}

InstanceChannel::~InstanceChannel() {
    if (handle_ >= 0) ::close(fdOf(handle_));
}

bool InstanceChannel::Gone() const {
    if (handle_ < 0) return true;
    // POLLIN is not requested, so unread data alone does not count as gone. A peer that sent lines
    // and then closed is reported gone even if they are still unread.
    pollfd p{fdOf(handle_), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void InstanceChannel::Shutdown() {
    // Keeping the descriptor open prevents its number from being reused while another thread still
    // waits on it.
    if (handle_ >= 0) ::shutdown(fdOf(handle_), SHUT_RDWR);
}

// The runtime folder must be this user's with mode 0700, as the base-directory rules have it: in a
// folder others can write, another user could take the lock and the socket first and stand in for
// the running copy.
std::string SingleInstance::DefaultDir(const std::string& fallback) {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run == nullptr || run[0] != '/') return fallback;
    struct stat st {};
    if (::stat(run, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0777) != 0700)
        return fallback;
    return run;
}

std::expected<bool, std::string> SingleInstance::AcquireServing(Requests requests) {
    std::lock_guard lock(impl_->mu);
    // Already held: the new `requests` are dropped and the earlier handlers stay in use.
    if (impl_->lock) return false;
    // Has to be tried before takeLock, which opens the lock file afresh and would find it locked
    // by this very process.
    if (auto inherited = inheritedLock(impl_->dir + kLockName)) {
        impl_->lock = Fd(inherited->first);
        impl_->listener = Fd(inherited->second);
    } else if (auto running = impl_->takeLock(); !running || *running) {
        return running;
    }
    return impl_->startListening(std::move(requests));
}

std::expected<bool, std::string> SingleInstance::AcquireForExec() {
    std::lock_guard lock(impl_->mu);
    if (impl_->lock) return false;
    auto running = impl_->takeLock();
    if (!running || *running) return running;
    // takeLock opens both close-on-exec; only this path clears the flag, so that they outlive the
    // exec.
    if (!setCloseOnExec(impl_->lock.get(), false) || !setCloseOnExec(impl_->listener.get(), false))
        return std::unexpected(sysError("fcntl"));
    const std::string fds = std::to_string(impl_->lock.get()) + "," + std::to_string(impl_->listener.get());
    if (setenv(kInheritedVariable, fds.c_str(), 1) != 0) return std::unexpected(sysError("setenv"));
    return false;
}

void SingleInstance::Release() {
    std::lock_guard lock(impl_->mu);
    if (!impl_->lock) return;
    const char byte = 'q';
    (void)!::write(impl_->wakeWrite.get(), &byte, 1);
    // mu stays held during the join, so code running on the listener thread must not call Held or
    // Release.
    if (impl_->thread.joinable()) impl_->thread.join();
    // With the thread joined, no further Serve call can arrive while the server ends.
    impl_->requests.End();
    // Removed while the lock is still held; afterwards the path could already belong to the next
    // copy's socket. The lock file itself stays, since deleting it would let two copies lock
    // different files under one name.
    if (auto addr = socketAddress(impl_->dir)) ::unlink(addr->sun_path);
    impl_->listener.reset();
    impl_->wakeRead.reset();
    impl_->wakeWrite.reset();
    impl_->lock.reset();
}

bool SingleInstance::Held() const {
    std::lock_guard lock(impl_->mu);
    return static_cast<bool>(impl_->lock);
}

std::expected<void, std::string> SingleInstance::WaitUntilFree(const std::string& dir) {
    const std::string lockPath = dir + kLockName;
    Fd file(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return std::unexpected(sysError("open " + lockPath));
    // Waits in the kernel and starts again after a signal. Another copy may take the lock once
    // this returns, so the caller must still acquire it and handle losing.
    while (flock(file.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return std::unexpected(sysError("flock " + lockPath));
    }
    return {};  // closing the file gives the lock straight back
}

}  // namespace platform
