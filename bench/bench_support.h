#pragma once

#include <filesystem>

namespace benchsupport {

// A scratch directory under the system's temporary directory for the whole benchmark run, removed
// with its contents when the process ends normally.
const std::filesystem::path& WorkDir();

}  // namespace benchsupport
