#pragma once

#include <string>
#include <vector>

#include "app/utils/core/error.h"

namespace cli {

// What `--clipboard` uploads: the copied files, or the copied image kept as a file in the cache.
// On Linux the X clipboard is read by a small helper program (korvex-clipboard, beside the window
// program), so that a plain run of the command never loads the X libraries; Windows reads it here.
utils::Result<std::vector<std::string>> ReadClipboardInput();

}  // namespace cli
