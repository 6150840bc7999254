// What a download brought back: the file name made from the final address and the Content-Type, the
// image signature, and the challenge-page check, which must judge a body fed piece by piece (as it
// arrives) the same as the whole. The input is the address, a NUL, the Content-Type, a NUL, then the
// body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/utils/remote/text.h"
#include "fuzz/support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest = fuzz::AsText(data, size);
    const auto next = [&rest] {
        const size_t nul = rest.find('\0');
        const std::string_view part = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
        return part;
    };
    const std::string_view url = next();
    const std::string_view contentType = next();
    const std::string_view body = rest;

    const std::string name = utils::filenameFromRemote(url, contentType);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
        name == "..")
        fuzz::Fail("a download's file name is not a plain name: " + name);
    const bool image = utils::sniffImageMagic(body);
    const bool challenge = utils::isRemoteWAFChallenge(contentType, body);
    utils::RemoteBodyCheck pieces;
    const size_t piece = 1 + size % 61;
    for (size_t at = 0; at < body.size(); at += piece)
        pieces.Feed(body.substr(at, piece));
    if (pieces.LooksLikeImage() != image || pieces.IsWAFChallenge(contentType) != challenge)
        fuzz::Fail("a body judged piece by piece differs from the whole");
    return 0;
}
