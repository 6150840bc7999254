#pragma once

#include <filesystem>
#include <string_view>

#include "app/utils/core/error.h"

namespace devsite {

// A new directory in the system's temporary folder, named `prefix` and random letters, that only
// its owner may enter (on Windows the temporary folder's own access list already keeps it the user's).
utils::Result<std::filesystem::path> MakePrivateDir(std::string_view prefix);

}  // namespace devsite
