#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"

// The rules every address passes before the client opens it in a browser or sends data to it: only
// http and https, only on the service's own hosts, and site paths that cannot leave the site.
namespace utils {

// An absolute or relative URL split the way browsers and the site read it. The parts are kept as
// written (not unescaped) so that writing them back changes nothing the parser accepted.
struct ParsedURL {
    std::string Scheme;       // lower case; empty when the text has none
    std::string Opaque;       // the rest after "scheme:" when no "//" follows (about:blank -> "blank")
    std::string User;         // user information before "@", as written
    std::string Host;         // host with its port, as written ("[::1]:8080", "example.com:8443")
    std::string Path;         // as written, percent escapes kept
    std::string RawQuery;     // after "?", as written
    bool ForceQuery = false;  // a bare "?" with nothing after it
    std::string Fragment;     // after "#", as written

    // The host without port and without the brackets of an IPv6 literal.
    std::string Hostname() const;
    // The normal form written back: scheme, "://", host, path, query and fragment. User information
    // is never written back, so an opened address cannot hide its host behind a user name.
    std::string String() const;
};

// Parses a URL with the rules of the site's own server side (Go's net/url): control characters,
// bad percent escapes, characters that browsers would read as a different host (a backslash, a
// space) and malformed ports are refused.
Result<ParsedURL> ParseURL(std::string_view text);
// The text trimmed of white space, then parsed.
Result<ParsedURL> parseLooseURL(std::string_view text);

// The path itself when it is a plain site path ("/..." without "//", white space, a backslash or
// "://" in any case); otherwise the fallback, or "/" when the fallback is empty.
std::string SanitizeNextPath(std::string_view path, std::string_view fallback);

// Whether the host (a port and IPv6 brackets are ignored, case too) equals an entry of the list or
// is a sub-domain of one.
bool HostAllowed(std::string_view host, const std::vector<std::string>& allowed);

// The checked absolute URL for a target that is a URL or a site path (joined to the base address).
// Fails with "empty url", "site url empty", "invalid url", "unsupported url scheme",
// "http url host not allowed" or "url host not allowed".
Result<std::string> ResolveOpenURL(std::string_view target, std::string_view base,
                                   const std::vector<std::string>& allowed);

// The service's registrable domain, then the host of the given base address when it has one.
std::vector<std::string> DefaultAllowedHosts(std::string_view baseURL);
// The same for the service's default site address.
std::vector<std::string> DefaultAllowedHosts();

}  // namespace utils
