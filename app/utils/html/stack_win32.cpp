#include <windows.h>

#include "app/utils/html/stack_system.h"

namespace utils {
namespace {

struct Start {
    void (*entry)(void*);
    void* arg;
};

DWORD WINAPI start(LPVOID arg) {
    const auto* s = static_cast<const Start*>(arg);
    s->entry(s->arg);
    return 0;
}

}  // namespace

bool runOnThread(size_t stackBytes, void (*entry)(void*), void* arg) {
    Start s{entry, arg};
    HANDLE thread = CreateThread(nullptr, stackBytes, &start, &s, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

}  // namespace utils
