// Opening a session file: the JSON record, and the sealed cookie map inside it. The first byte picks
// how the rest is used: as the file itself, as the sealed text, or as the map's plain text (sealed
// here with the scratch key, so that the reading after the seal is reached too).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/site/session.h"
#include "app/utils/core/encoding.h"
#include "fuzz/support.h"
#include "platform/secrets.h"

namespace {

std::string sessionFile;
std::string keyFile;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The key file, never a Secret Service: no bus, and a file the run can throw away.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    sessionFile = fuzz::ScratchDir() + "/session.json";
    keyFile = fuzz::ScratchDir() + "/session.key";
    if (!site::SealStringMap({{"sid", "seed"}}, keyFile)) fuzz::Fail("cannot make the scratch key");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest = fuzz::AsText(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            fuzz::WriteFile(sessionFile, rest);
            const utils::Result<site::SessionPersist> s = site::ReadSessionFile(sessionFile);
            if (s) (void)site::OpenStringMap(s->CookiesEnc, keyFile);
            break;
        }
        case 1:
            (void)site::OpenStringMap(rest, keyFile);
            break;
        default: {
            const platform::SecretResult sealed = platform::ProtectData(rest, keyFile);
            if (!sealed) break;
            (void)site::OpenStringMap(utils::Base64Encode(*sealed), keyFile);
            break;
        }
    }
    return 0;
}
