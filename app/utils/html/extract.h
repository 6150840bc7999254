#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/utils/core/error.h"

// Image addresses referenced by a pasted HTML page, and the pairing of local files with them by
// file name. The HTML is only parsed, never fetched.
namespace utils {

// A pasted page is refused, with one of these texts, before it is parsed when it is larger, nests
// deeper, has more attributes in one tag, or makes the parser copy unclosed formatting elements more
// often than this. Browsers stop nesting at 512 levels; real pages stay far below every limit.
inline constexpr size_t kHtmlImportMaxBytes = 4u << 20;
inline constexpr int kHtmlImportMaxDepth = 512;
inline constexpr int kHtmlImportMaxAttributes = 256;
inline constexpr size_t kHtmlImportMaxCopiedBytes = 16u << 20;
inline constexpr const char* kHtmlImportTooLargeMessage =
    "HTML 内容过大（最多 4 MB），请只粘贴包含图片的部分";
inline constexpr const char* kHtmlImportTooDeepMessage = "HTML 嵌套层级过深（最多 512 层），无法解析";
inline constexpr const char* kHtmlImportTooManyAttributesMessage =
    "HTML 标签的属性过多（单个标签最多 256 个），无法解析";
inline constexpr const char* kHtmlImportTooManyCopiesMessage = "HTML 中未闭合的格式标签过多，无法解析";

// The page's image addresses (image elements, their srcset and lazy-loading attributes, style
// url()s), then those of the extra pasted text, normalised to absolute http(s) addresses, in order
// and without repeats. Fails only for a page over the limits above.
Result<std::vector<std::string>> ParseHtmlImport(std::string_view html, std::string_view urlText);

// Raw candidates in document order, parsed as a browser with scripting on would (the content of a
// noscript element is text). When the tree yields nothing, the raw text is scanned with patterns.
// Fails for a page over the limits above, which is never parsed.
Result<std::vector<std::string>> extractURLsFromHTML(std::string_view html);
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
