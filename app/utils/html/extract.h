#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Image addresses referenced by a pasted HTML page, and the pairing of local files with them by
// file name. The HTML is only parsed, never fetched.
namespace utils {

// The page's image addresses (image elements, their srcset and lazy-loading attributes, style
// url()s), then those of the extra pasted text, normalised to absolute http(s) addresses, in order
// and without repeats.
std::vector<std::string> ParseHtmlImport(std::string_view html, std::string_view urlText);

// Raw candidates in document order, parsed as a browser with scripting on would (the content of a
// noscript element is text). When the tree yields nothing, the raw text is scanned with patterns.
std::vector<std::string> extractURLsFromHTML(std::string_view html);
// Appends the address of each comma-separated srcset entry.
void pushSrcsetCandidates(std::string_view value, std::vector<std::string>& out);
// An absolute http(s) address ("//" gets "https:"), or empty for relative, data: and blob: ones.
std::string normalizeHtmlImportURL(std::string_view candidate);
// The address's last path segment, percent-decoded and lower case; empty when it has none.
std::string BasenameFromURL(std::string_view address);

// Lower-case file name -> path for the image files among `files` (already expanded, in order);
// the first file of a name wins.
std::map<std::string, std::string> MatchLocalPathsByBasename(const std::vector<std::string>& files);

}  // namespace utils
