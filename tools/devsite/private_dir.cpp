#include "tools/devsite/private_dir.h"

#include <string>
#include <system_error>

#include "app/utils/files/file_io.h"
#include "tools/devsite/accounts.h"

namespace devsite {

namespace fs = std::filesystem;

utils::Result<fs::path> MakePrivateDir(std::string_view prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return utils::Fail("no temporary folder: " + ec.message());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = base / utils::FsPath(std::string(prefix) + RandomHex(6));
        // Creating is what claims the name: a directory that already exists is someone else's.
        if (fs::create_directory(dir, ec)) {
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            if (!ec) return dir;
            // Copied now because the removal below overwrites `ec`.
            const std::string why = ec.message();
            fs::remove(dir, ec);
            return utils::Fail("cannot make " + utils::PathText(dir) + " private: " + why);
        }
        // An existing directory returns false with `ec` clear; that and file_exists lead to
        // another name, while other errors would only repeat.
        if (ec && ec != std::errc::file_exists)
            return utils::Fail("cannot create " + utils::PathText(dir) + ": " + ec.message());
    }
    return utils::Fail("cannot find a free name for a directory in " + utils::PathText(base));
}

}  // namespace devsite
