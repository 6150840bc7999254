/*
 * Gives the fuzz targets one scratch directory per process, whole-file writes, and a failure exit
 * that aborts so the fuzzer records a crash.
 */
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fuzz {

const std::string& ScratchDir() {
    // Never destroyed: the exit handler that removes the directory runs after static destructors.
    static const std::string& dir = *[] {
        // mkdtemp replaces the X characters in place, so this string becomes the final path and is
        // the one returned.
        auto* pattern =
            new std::string((std::filesystem::temp_directory_path() / "korvex-fuzz-XXXXXX").string());
        if (::mkdtemp(pattern->data()) == nullptr) Fail("mkdtemp failed");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchDir(), ec);
        });
        return pattern;
    }();
    return dir;
}

void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in the test below.
    out.close();
    if (!out) Fail("cannot write " + path);
}

void Fail(std::string_view what) {
    std::fprintf(stderr, "fuzz target check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace fuzz
