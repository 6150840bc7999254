#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tools/bridge/input.h"

namespace harness {
namespace {

// A pipe or console handle cannot be waited on together with an event the way poll(2) waits on two
// descriptors, so a thread of its own reads standard input and hands the bytes over; ReadInput waits
// for bytes, the end of input or a wake-up, whichever comes first. The reader stays blocked in
// ReadFile when woken; the process ends without waiting for it.
struct Input {
    std::mutex mu;
    std::condition_variable changed;
    std::string pending;
    bool ended = false;
    bool woken = false;
};

Input& input() {
    static Input* state = new Input;  // outlives the detached reader
    return *state;
}

void readStandardInput() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64 * 1024];
    while (true) {
        DWORD n = 0;
        const bool ok = ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0;
        std::lock_guard lock(input().mu);
        if (ok)
            input().pending.append(buffer, n);
        else
            input().ended = true;
        input().changed.notify_all();
        if (!ok) return;
    }
}

BOOL WINAPI onConsoleEvent(DWORD) {
    WakeInput();
    return TRUE;
}

}  // namespace

bool PrepareInput() {
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    std::thread(readStandardInput).detach();
    return true;
}

void WakeInput() {
    std::lock_guard lock(input().mu);
    input().woken = true;
    input().changed.notify_all();
}

bool InputWoken() {
    std::lock_guard lock(input().mu);
    return input().woken;
}

size_t ReadInput(char* buffer, size_t size) {
    std::unique_lock lock(input().mu);
    Input& state = input();
    state.changed.wait(lock, [&] { return state.woken || state.ended || !state.pending.empty(); });
    if (state.woken || state.pending.empty()) return 0;
    const size_t n = std::min(size, state.pending.size());
    std::memcpy(buffer, state.pending.data(), n);
    state.pending.erase(0, n);
    return n;
}

}  // namespace harness
