// What a download brought back: the file name made from the final address and the Content-Type, the
// image signature, and the challenge-page check. The input is the address, a NUL, the Content-Type,
// a NUL, then the body.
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
    (void)utils::sniffImageMagic(body);
    (void)utils::isRemoteWAFChallenge(contentType, body);
    return 0;
}
