#pragma once

#include <expected>
#include <string>
#include <string_view>

// Sealing of small secrets for the current user (the session cookies).
//
// A sealed blob is version(1) || nonce(12) || ciphertext || tag(16), encrypted with AES-256-GCM
// under a random 32-byte key of this user. The key lives in the desktop's Secret Service when one
// is running, otherwise in a key file (mode 0600) at a path the caller chooses inside the user's
// data directory. Blobs are raw bytes; callers encode them for storage.
namespace platform {

using SecretResult = std::expected<std::string, std::string>;

// Fails with "empty secret" for an empty input. Creates the user's key on first use.
SecretResult ProtectData(std::string_view plain, const std::string& keyFile);

// Fails with "empty ciphertext" for an empty input, and when the blob is damaged or was sealed with
// a key this user does not hold. Never creates a key.
SecretResult UnprotectData(std::string_view sealed, const std::string& keyFile);

}  // namespace platform
