#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// What the fuzz targets share: a scratch directory of their own and whole-file writes into it.
namespace fuzz {

// A fresh directory under the system's temporary directory, made once per process and removed at
// exit. Targets that read files write each input here, over the previous one.
const std::string& ScratchDir();

// Replaces the file with exactly these bytes; aborts when it cannot, since a target that silently
// reads a stale file would fuzz nothing.
void WriteFile(const std::string& path, std::string_view bytes);

// Stops the run with a message: a broken promise of the code under test, reported as a crash.
[[noreturn]] void Fail(std::string_view what);

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
