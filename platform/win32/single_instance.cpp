#include "platform/single_instance.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/instance_requests.h"
#include "platform/win32/instance_names.h"
#include "platform/win32/user_security.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::Handle;
using win32::LastErrorText;

// One pipe instance listens at a time; a later copy that finds it busy waits this long for the next.
constexpr std::chrono::milliseconds kConnectWait{5000};
constexpr DWORD kPipeBuffer = 64 * 1024;

HANDLE asHandle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

std::intptr_t asValue(HANDLE h) {
    return reinterpret_cast<std::intptr_t>(h);
}

Handle manualEvent() {
    return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

bool isSet(HANDLE event) {
    return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

// The wake event of a channel, or none.
HANDLE wakeOf(std::intptr_t wake) {
    return wake >= 0 ? asHandle(wake) : nullptr;
}

// A wait as the system takes it: negative is for ever.
DWORD timeoutOf(std::chrono::milliseconds wait) {
    if (wait.count() < 0) return INFINITE;
    return static_cast<DWORD>(std::min<long long>(wait.count(), INFINITE - 1));
}

// One overlapped read or write on the pipe, begun by `start(io)`, that gives up when `wake` is set or
// `waitMs` passes: the bytes moved, or nullopt.
template <typename Start>
std::optional<DWORD> transfer(HANDLE pipe, HANDLE wake, DWORD waitMs, const Start& start) {
    if (isSet(wake)) return std::nullopt;
    const Handle done = manualEvent();
    if (!done) return std::nullopt;
    OVERLAPPED io{};
    io.hEvent = done.get();
    if (!start(io) && GetLastError() != ERROR_IO_PENDING) return std::nullopt;
    const HANDLE waits[] = {done.get(), wake};
    const DWORD count = wake != nullptr ? 2 : 1;
    if (WaitForMultipleObjects(count, waits, FALSE, waitMs) != WAIT_OBJECT_0) CancelIoEx(pipe, &io);
    DWORD moved = 0;
    // A transfer that completed while it was being cancelled keeps its bytes.
    if (!GetOverlappedResult(pipe, &io, &moved, TRUE)) return std::nullopt;
    return moved;
}

Handle newPipeInstance(const std::wstring& name, win32::UserOnly& security, bool first) {
    DWORD mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    // The first instance fails if anyone else already made one under this name.
    if (first) mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    return Handle(CreateNamedPipeW(
        name.c_str(), mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, security.attributes()));
}

enum class Arrival { Client, Stopped, Failed };

// Waits for a client on `pipe` until `stop` is set.
Arrival awaitClient(HANDLE pipe, HANDLE stop) {
    const Handle connected = manualEvent();
    if (!connected) return Arrival::Failed;
    while (!isSet(stop)) {
        OVERLAPPED io{};
        io.hEvent = connected.get();
        if (!ConnectNamedPipe(pipe, &io)) {
            const DWORD err = GetLastError();
            // A client that has already gone (ERROR_NO_DATA) may have left its request in the pipe,
            // which disconnecting would throw away: it is read like any other.
            if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) return Arrival::Client;
            if (err != ERROR_IO_PENDING) return Arrival::Failed;
        }
        const HANDLE waits[] = {connected.get(), stop};
        const bool stopped = WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0;
        if (stopped) CancelIoEx(pipe, &io);
        DWORD unused = 0;
        const bool ok = GetOverlappedResult(pipe, &io, &unused, TRUE) != 0;
        if (ok && !stopped) return Arrival::Client;
        DisconnectNamedPipe(pipe);
    }
    return Arrival::Stopped;
}

}  // namespace

namespace instance {

std::expected<InstanceChannel, std::string> OpenChannel(const std::string& dir) {
    // The copy the user just started may hand the foreground over: the running one brings its window
    // to the front when asked to.
    AllowSetForegroundWindow(ASFW_ANY);
    const std::wstring name = win32::InstancePipeName(dir);
    std::expected<win32::UserOnly, std::string> security = win32::UserOnly::Make();
    if (!security) return std::unexpected(security.error());
    const auto deadline = std::chrono::steady_clock::now() + kConnectWait;
    while (true) {
        // Identification only: a server cannot act as this user with the connection.
        Handle pipe(
            CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (win32::Valid(pipe)) {
            if (!security->Owns(pipe.get()))
                return std::unexpected("connect " + win32::Narrow(name) +
                                       ": the pipe belongs to another user");
            return InstanceChannel(asValue(pipe.release()));
        }
        const DWORD err = GetLastError();
        const DWORD left = timeoutOf(TimeLeft(kConnectWait, deadline));
        if (err != ERROR_PIPE_BUSY || left == 0)
            return std::unexpected("connect " + win32::Narrow(name) + ": " + win32::SystemErrorText(err));
        WaitNamedPipeW(name.c_str(), left);
    }
}

std::optional<size_t> ReadSome(std::intptr_t handle, std::intptr_t wake, char* buffer, size_t size,
                               std::chrono::milliseconds wait) {
    const HANDLE pipe = asHandle(handle);
    const std::optional<DWORD> n = transfer(pipe, wakeOf(wake), timeoutOf(wait), [&](OVERLAPPED& io) {
        return ReadFile(pipe, buffer, static_cast<DWORD>(size), nullptr, &io);
    });
    // A read that moved nothing has met the end (0 would be taken as "ask again").
    if (!n || *n == 0) return std::nullopt;
    return *n;
}

std::optional<size_t> WriteSome(std::intptr_t handle, std::intptr_t wake, const char* data, size_t size) {
    const HANDLE pipe = asHandle(handle);
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, kPipeBuffer));
    return transfer(pipe, wakeOf(wake), INFINITE,
                    [&](OVERLAPPED& io) { return WriteFile(pipe, data, chunk, nullptr, &io); });
}

std::string LastSystemError(std::string_view what) {
    return LastErrorText(what);
}

}  // namespace instance

// The lock is a named mutex owned by the listener thread for as long as the lock is held, so that
// the system frees it (abandoned) if the process dies, and a copy waiting for it wakes up.
struct SingleInstance::Impl {
    std::string dir;
    mutable std::mutex mu;
    bool held = false;   // guarded by mu
    Handle stop;         // guarded by mu; made before the listener starts and set by Release to end it
    std::thread thread;  // guarded by mu; the listener, owner of the mutex and the pipe instances
    // Started before the listener, which ends it as it stops.
    instance::Server requests;

    // On the listener thread: takes the mutex and makes the first pipe instance, reports the outcome
    // through `taken` (false: this copy holds the lock; true: another copy does), then serves
    // requests until `stop` is set, and finally gives everything up.
    void run(std::promise<std::expected<bool, std::string>>& taken) {
        std::expected<win32::UserOnly, std::string> security = win32::UserOnly::Make();
        if (!security) return taken.set_value(std::unexpected(security.error()));
        const std::wstring mutexName = win32::InstanceMutexName(dir);
        Handle lock(CreateMutexW(security->attributes(), TRUE, mutexName.c_str()));
        if (!lock) return taken.set_value(std::unexpected(LastErrorText("CreateMutexW", mutexName)));
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            // Someone else's object under our name must not pass for a running copy.
            if (!security->Owns(lock.get()))
                return taken.set_value(
                    std::unexpected(win32::Narrow(mutexName) + " belongs to another user"));
            return taken.set_value(true);
        }
        const std::wstring pipeName = win32::InstancePipeName(dir);
        Handle pipe = newPipeInstance(pipeName, *security, true);
        if (!win32::Valid(pipe)) {
            taken.set_value(std::unexpected(LastErrorText("CreateNamedPipeW", pipeName)));
            ReleaseMutex(lock.get());
            return;
        }
        taken.set_value(false);
        listen(std::move(pipe), pipeName, *security);
        requests.End();
        ReleaseMutex(lock.get());
    }

    void listen(Handle pipe, const std::wstring& pipeName, win32::UserOnly& security) {
        while (awaitClient(pipe.get(), stop.get()) == Arrival::Client) {
            // The next instance exists before this one is handed on, so the name never lapses.
            Handle next = newPipeInstance(pipeName, security, false);
            requests.Serve(InstanceChannel(asValue(pipe.release())));
            if (!win32::Valid(next)) return;
            pipe = std::move(next);
        }
    }
};

SingleInstance::SingleInstance(std::string dir) : impl_(std::make_unique<Impl>()) {
    impl_->dir = std::move(dir);
}

SingleInstance::~SingleInstance() {
    Release();
}

InstanceChannel::InstanceChannel(std::intptr_t handle)
    : handle_(handle), wake_(asValue(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (wake_ == 0) wake_ = -1;
}

InstanceChannel::~InstanceChannel() {
    if (handle_ >= 0) CloseHandle(asHandle(handle_));
    if (wake_ >= 0) CloseHandle(asHandle(wake_));
}

bool InstanceChannel::Gone() const {
    if (handle_ < 0 || (wake_ >= 0 && isSet(asHandle(wake_)))) return true;
    DWORD available = 0;
    // Fails once the other end has closed its handle or this end was disconnected.
    return !PeekNamedPipe(asHandle(handle_), nullptr, 0, nullptr, &available, nullptr);
}

void InstanceChannel::Shutdown() {
    if (handle_ < 0) return;
    if (wake_ >= 0) SetEvent(asHandle(wake_));
    // The server's end can also end the client's: its next read or write fails.
    DWORD flags = 0;
    if (GetNamedPipeInfo(asHandle(handle_), &flags, nullptr, nullptr, nullptr) && (flags & PIPE_SERVER_END))
        DisconnectNamedPipe(asHandle(handle_));
}

std::string SingleInstance::DefaultDir(const std::string& fallback) {
    return fallback;
}

std::expected<bool, std::string> SingleInstance::AcquireServing(Requests requests) {
    std::lock_guard lock(impl_->mu);
    if (impl_->held) return false;
    impl_->stop = manualEvent();
    if (!impl_->stop) return std::unexpected(LastErrorText("CreateEventW"));
    impl_->requests.Start(std::move(requests));
    std::promise<std::expected<bool, std::string>> taken;
    std::future<std::expected<bool, std::string>> outcome = taken.get_future();
    impl_->thread =
        std::thread([impl = impl_.get(), taken = std::move(taken)]() mutable { impl->run(taken); });
    std::expected<bool, std::string> result = outcome.get();
    if (!result || *result) {
        impl_->thread.join();
        impl_->stop.reset();
        return result;
    }
    impl_->held = true;
    return false;
}

std::expected<bool, std::string> SingleInstance::AcquireForExec() {
    return std::unexpected(std::string("a lock taken for exec is not supported on Windows; use Acquire"));
}

void SingleInstance::Release() {
    std::lock_guard lock(impl_->mu);
    if (!impl_->held) return;
    SetEvent(impl_->stop.get());
    impl_->thread.join();
    impl_->stop.reset();
    impl_->held = false;
}

bool SingleInstance::Held() const {
    std::lock_guard lock(impl_->mu);
    return impl_->held;
}

std::expected<void, std::string> SingleInstance::WaitUntilFree(const std::string& dir) {
    const std::wstring name = win32::InstanceMutexName(dir);
    Handle lock(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE | READ_CONTROL, FALSE, name.c_str()));
    if (!lock) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        return std::unexpected(LastErrorText("OpenMutexW", name));
    }
    std::expected<win32::UserOnly, std::string> security = win32::UserOnly::Make();
    if (!security) return std::unexpected(security.error());
    if (!security->Owns(lock.get())) return std::unexpected(win32::Narrow(name) + " belongs to another user");
    const DWORD waited = WaitForSingleObject(lock.get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
        return std::unexpected(LastErrorText("WaitForSingleObject", name));
    ReleaseMutex(lock.get());  // closing the handle then lets the name go
    return {};
}

namespace win32 {
namespace {

// The folder as one spelling: full path, backslashes, no trailing separator, upper case (the file
// system ignores case), hashed (FNV-1a) into 16 hex digits that a kernel name can hold.
std::wstring folderKey(const std::string& dir) {
    std::wstring path = Wide(dir);
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD n = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (n > 0 && n < size) path = full.substr(0, n);
    }
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    std::wstring upper(path.size(), L'\0');
    const int n =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                      upper.data(), static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (n == static_cast<int>(upper.size())) path = std::move(upper);
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (wchar_t c : path) {
        hash = (hash ^ static_cast<uint16_t>(c)) * 0x100000001b3ULL;
    }
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

}  // namespace

// The running copy is found across sessions of the same user (pipes are machine-wide), hence Global.
std::wstring InstanceMutexName(const std::string& dir) {
    return L"Global\\KorvexDesktop_SingleInstance_" + folderKey(dir);
}

std::wstring InstancePipeName(const std::string& dir) {
    return L"\\\\.\\pipe\\KorvexDesktop_SingleInstance_" + folderKey(dir);
}

}  // namespace win32
}  // namespace platform
