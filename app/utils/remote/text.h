#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reading image addresses out of pasted text, and judging what a download brought back. Pure text
// and byte rules: nothing here touches the network or the disk.
namespace utils {

// The image extensions of the remote-URL and HTML imports, lower case with the dot.
const std::vector<std::string_view>& RemoteImageExtensions();

// The addresses found in a pasted text, in order and without repeats, and the number of non-empty
// lines that held no address at all.
struct RemoteURLParse {
    std::vector<std::string> urls;
    int64_t skipped = 0;
};

// Markdown images first, then every image-looking address, then the first address of each line.
RemoteURLParse ParseRemoteURLText(std::string_view text);

// Whether the address names an image by its extension or by a typical image-folder path.
bool looksLikeImageURL(std::string_view url);
// The line without one pair of enclosing "<" ">", double or single quotes, trimmed again.
std::string unwrapQuotes(std::string_view line);
// The first Markdown image's address in the line, else its first plain address; empty when none.
std::string firstHTTPFromLine(std::string_view line);

// The Referer a marketplace's image CDN expects, else the address's own origin; empty without a host.
std::string SmartRefererForImageURL(std::string_view url);
// The file name a download is stored under: the address's last segment, given an image extension
// from the Content-Type when it has none.
std::string filenameFromRemote(std::string_view finalURL, std::string_view contentType);
// Whether the bytes start with a JPEG, PNG, GIF, WebP or BMP signature.
bool sniffImageMagic(std::string_view bytes);
// Whether a 2xx answer is a bot-protection challenge page rather than the image.
bool isRemoteWAFChallenge(std::string_view contentType, std::string_view body);

// The same two judgements of a body that arrives piece by piece, holding only its first bytes: a
// download of any length is judged in a few kilobytes of memory.
class RemoteBodyCheck {
  public:
    void Feed(std::string_view piece);
    // The first bytes fed (the whole body while it is shorter than the small-page size).
    std::string_view Head() const { return head_; }
    int64_t Size() const { return size_; }
    // Whether the head shows an image signature; final once 12 bytes have arrived.
    bool LooksLikeImage() const { return sniffImageMagic(head_); }
    bool IsWAFChallenge(std::string_view contentType) const;

  private:
    std::string head_;     // the first bytes, up to the small-page size
    std::string scan_;     // the end of the last piece and the piece being searched, lower-cased
    bool marker_ = false;  // a challenge marker was seen
    int64_t size_ = 0;     // bytes fed
};

// The text without leading and trailing white space, Unicode spaces (U+00A0, U+3000, ...) included.
std::string_view trimUnicodeSpace(std::string_view text);
// ASCII lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);

}  // namespace utils
