#pragma once

#include <string>

// The kernel names of the single-instance lock of one folder: the mutex that marks the running copy
// and the pipe on which later copies make requests. Derived from the folder (its full path, case
// folded), so that two folders never share a lock.
namespace platform::win32 {

std::wstring InstanceMutexName(const std::string& dir);
std::wstring InstancePipeName(const std::string& dir);

}  // namespace platform::win32
