/*
 * Creates one uniquely named directory on the first WorkDir call and returns that same path from
 * then on; a function-local static owns it.
 */
#include "bench/bench_support.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace benchsupport {
namespace {

class ScratchDir {
  public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvex-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in tmpl itself, so path_ is copied only afterwards.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace

const std::filesystem::path& WorkDir() {
    static const ScratchDir dir;
    return dir.path();
}

}  // namespace benchsupport
