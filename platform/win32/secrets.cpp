#include "platform/secrets.h"

#include <windows.h>

#include <dpapi.h>

#include <climits>

#include "platform/win32/wide.h"

// Sealing with the Data Protection API for the current user: no key of our own, so the key file is
// not used. A blob opens only for the same Windows account.
namespace platform {
namespace {

constexpr wchar_t kDescription[] = L"Korvex Desktop session";
// Bits of the blob that were changed, or a blob that is not one: the system cannot parse or verify it.
constexpr HRESULT kBadData = static_cast<HRESULT>(0x80090005L);  // NTE_BAD_DATA

// Copies the system's buffer out and wipes it before it goes back.
std::string takeBlob(DATA_BLOB& blob) {
    const win32::LocalPtr<BYTE> owned(blob.pbData);
    std::string bytes(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    return bytes;
}

DATA_BLOB view(std::string_view bytes) {
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

bool damaged(DWORD err) {
    return err == ERROR_INVALID_DATA || static_cast<HRESULT>(err) == kBadData;
}

}  // namespace

SecretResult ProtectData(std::string_view plain, const std::string& /*keyFile*/) {
    if (plain.empty()) return std::unexpected("empty secret");
    if (plain.size() > INT_MAX / 2) return std::unexpected("secret too large");
    DATA_BLOB in = view(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, kDescription, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(win32::LastErrorText("sealing failed"));
    return takeBlob(out);
}

SecretResult UnprotectData(std::string_view sealed, const std::string& /*keyFile*/) {
    if (sealed.empty()) return std::unexpected("empty ciphertext");
    if (sealed.size() > INT_MAX / 2) return std::unexpected("sealed data is damaged");
    DATA_BLOB in = view(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        const DWORD err = GetLastError();
        if (damaged(err)) return std::unexpected("sealed data is damaged");
        return std::unexpected("sealed data cannot be opened with this user's key: " +
                               win32::SystemErrorText(err));
    }
    return takeBlob(out);
}

}  // namespace platform
