// Pasted HTML: the tree walk (tags, noscript, srcset, lazy attributes, style url()s), the raw-pattern
// fallback and the address clean-up. The input is the page, then after a NUL the extra pasted text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/utils/html/extract.h"
#include "app/utils/remote/text.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    const size_t nul = input.find('\0');
    const std::string_view html = input.substr(0, nul);
    const std::string_view extra = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    for (const std::string& url : utils::ParseHtmlImport(html, extra)) {
        const std::string lower = utils::asciiLower(url.substr(0, 8));
        if (!lower.starts_with("http://") && !lower.starts_with("https://"))
            fuzz::Fail("an import address is not absolute http(s): " + url);
        (void)utils::BasenameFromURL(url);
    }
    for (const std::string& candidate : utils::extractURLsFromHTML(html))
        (void)utils::normalizeHtmlImportURL(candidate);
    std::vector<std::string> srcset;
    utils::pushSrcsetCandidates(extra.empty() ? html : extra, srcset);
    (void)utils::BasenameFromURL(extra);
    return 0;
}
