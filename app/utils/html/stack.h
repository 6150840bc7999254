#pragma once

#include <cstddef>
#include <functional>

// The parser frees its tree recursively, one stack frame per level, so a page nested deep enough
// overflows the stack of whichever thread parses it (a million levels take about 32 MiB). Parsing runs
// on a thread of its own whose stack holds some eight million levels, far past what the page limits
// let through.
namespace utils {

inline constexpr size_t kParserStackBytes = size_t(256) << 20;

// Runs `work` on a new thread with a stack of `bytes` (reserved, not committed) and waits for it; an
// exception it throws is thrown here. Runs it on the calling thread when no such thread can be made.
void runOnLargeStack(size_t bytes, const std::function<void()>& work);

}  // namespace utils
