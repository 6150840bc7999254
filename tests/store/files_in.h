/*
 * Lists the names of a folder's entries in sorted order for tests to search; a folder that cannot
 * be opened gives an empty list.
 */
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace storetest {

// The names in a folder, sorted.
inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::ranges::sort(out);
    return out;
}

}  // namespace storetest
