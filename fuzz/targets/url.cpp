// The URL parser and the rules every address passes before it is opened: the written-back form, site
// paths, allowed hosts and the joined address. The input is the address, then after a NUL a base.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/utils/urlrules/urlrules.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    const size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string_view base =
        nul == std::string_view::npos ? std::string_view("https://www.korvex.net") : input.substr(nul + 1);

    if (const utils::Result<utils::ParsedURL> url = utils::ParseURL(text)) {
        (void)url->Hostname();
        // Writing back an accepted web address must give one that reads back the same way.
        if ((url->Scheme == "http" || url->Scheme == "https") && !url->Host.empty()) {
            const std::string written = url->String();
            const utils::Result<utils::ParsedURL> again = utils::ParseURL(written);
            if (!again) fuzz::Fail("written-back address does not parse: " + written);
            if (again->String() != written) fuzz::Fail("written-back address is not stable: " + written);
        }
    }
    (void)utils::parseLooseURL(text);
    const std::string next = utils::SanitizeNextPath(text, "/home");
    if (!next.starts_with('/') || next.starts_with("//")) fuzz::Fail("next path leaves the site: " + next);
    const std::vector<std::string> allowed = utils::DefaultAllowedHosts(base);
    (void)utils::HostAllowed(text, allowed);
    if (const utils::Result<std::string> opened = utils::ResolveOpenURL(text, base, allowed)) {
        const utils::Result<utils::ParsedURL> checked = utils::ParseURL(*opened);
        if (!checked) fuzz::Fail("an opened address does not parse: " + *opened);
        if (checked->Scheme != "http" && checked->Scheme != "https")
            fuzz::Fail("opened a non-web address: " + *opened);
        if (!utils::HostAllowed(checked->Hostname(), allowed))
            fuzz::Fail("opened a host not allowed: " + *opened);
    }
    return 0;
}
