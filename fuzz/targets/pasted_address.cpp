// Pasted text with image addresses: Markdown images, bare addresses, quoted lines, and the rules
// applied to each address found (image-looking, Referer, IP literals).
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utils/remote/address.h"
#include "app/utils/remote/text.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::AsText(data, size);
    const utils::RemoteURLParse parsed = utils::ParseRemoteURLText(text);
    if (parsed.skipped < 0) fuzz::Fail("negative count of skipped lines");
    for (const std::string& url : parsed.urls) {
        (void)utils::looksLikeImageURL(url);
        (void)utils::SmartRefererForImageURL(url);
    }
    (void)utils::unwrapQuotes(text);
    (void)utils::firstHTTPFromLine(text);
    (void)utils::trimUnicodeSpace(text);
    // Only literals: a host name would be resolved, and the targets never touch the network.
    (void)utils::isBlockedRemoteIP(text);
    return 0;
}
