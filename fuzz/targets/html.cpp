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

    const utils::Result<std::vector<std::string>> urls = utils::ParseHtmlImport(html, extra);
    const utils::Result<std::vector<std::string>> candidates = utils::extractURLsFromHTML(html);
    if (urls.has_value() != candidates.has_value())
        fuzz::Fail("the page's limits differ between the two calls");
    for (const std::string& url : urls.value_or(std::vector<std::string>{})) {
        const std::string lower = utils::asciiLower(url.substr(0, 8));
        if (!lower.starts_with("http://") && !lower.starts_with("https://"))
            fuzz::Fail("an import address is not absolute http(s): " + url);
        (void)utils::BasenameFromURL(url);
    }
    for (const std::string& candidate : candidates.value_or(std::vector<std::string>{}))
        (void)utils::normalizeHtmlImportURL(candidate);
    std::vector<std::string> srcset;
    utils::pushSrcsetCandidates(extra.empty() ? html : extra, srcset);
    (void)utils::BasenameFromURL(extra);
    return 0;
}
