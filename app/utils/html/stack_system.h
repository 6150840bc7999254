#pragma once

#include <cstddef>

// The system's part of runOnLargeStack (stack_posix.cpp, stack_win32.cpp).
namespace utils {

// Runs entry(arg) on a new thread with a stack of `stackBytes` and waits for it; false, having run
// nothing, when no such thread can be made.
bool runOnThread(size_t stackBytes, void (*entry)(void*), void* arg);

}  // namespace utils
