#include "platform/secrets.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace platform {
namespace {

// The first byte of each blob and also part of the authenticated data, so changing it makes
// existing blobs unreadable.
constexpr unsigned char kVersion = 1;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Applies to each bus call separately; the availability probe can make two of them, both with the
// key mutex held.
constexpr int kBusTimeoutMs = 1500;
// Bound to the version byte so a blob cannot be replayed as another format.
constexpr std::string_view kLabel = "korvex sealed secret";

using Key = std::array<unsigned char, kKeySize>;

// Wipes the key bytes on every way out.
struct KeyHolder {
    Key bytes{};
    // OPENSSL_cleanse is used because a plain memset just before the object dies may be optimised
    // away.
    ~KeyHolder() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Takes the error number as an argument so that callers can save errno before cleanup calls
// overwrite it.
std::string sysError(std::string_view what, int err) {
    return std::string(what) + ": " + std::strerror(err);
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// ---- the key file ------------------------------------------------------------------------------

std::optional<std::string> readKeyFile(const std::string& path, Key& key, bool& missing) {
    // Returns nothing on success and an error text on failure, so a caller tests for success with
    // "!". The missing flag is set only when no file exists, which keeps callers from replacing a
    // key that is merely unreadable.
    missing = false;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    FdCloser f{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (f.fd < 0) {
        missing = errno == ENOENT;
        return sysError("open key file", errno);
    }
    struct stat st {};
    // Checked on the open descriptor, so the result is about the very file that is read below,
    // even if the path is replaced meanwhile.
    if (::fstat(f.fd, &st) != 0) return sysError("stat key file", errno);
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeySize)) return "key file is damaged";
    size_t got = 0;
    while (got < kKeySize) {
        const ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that the file ended early, for example because it was shortened after the
        // size check.
        if (n <= 0) return "key file is damaged";
        got += static_cast<size_t>(n);
    }
    return std::nullopt;
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        // write may accept fewer bytes than asked, so the loop moves on by the count it returns;
        // an interrupted call is repeated.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Publishes a new key with link(2) so that a reader never sees a half-written file and two writers
// cannot both win: the loser reads the winner's key.
std::optional<std::string> createKeyFile(const std::string& path, Key& key) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The result is ignored on purpose of flow: if the directory is not there, the open below
    // fails and reports it.
    fs::create_directories(fs::path(path).parent_path(), ec);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return "no random source for the key";

    // Only the low four bits of each byte are used, so eight bytes give eight hex digits: 0xAB &
    // 15 is 11, which adds "b". The temporary name sits beside the final one because a hard link
    // cannot cross file systems.
    std::array<unsigned char, 8> suffix{};
    if (RAND_bytes(suffix.data(), static_cast<int>(suffix.size())) != 1)
        return "no random source for the key";
    std::string tmp = path + ".new-";
    for (unsigned char c : suffix)
        tmp += "0123456789abcdef"[c & 15];

    {
        // O_EXCL refuses a name that already exists, and mode 0600 limits the file to its owner
        // from the moment it appears.
        FdCloser f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (f.fd < 0) return sysError("create key file", errno);
        // The data is synced before the file gets its final name, so that name is not given to
        // contents still waiting to be written.
        if (!writeAll(f.fd, key.data(), key.size()) || ::fsync(f.fd) != 0) {
            const int err = errno;
            ::unlink(tmp.c_str());
            return sysError("write key file", err);
        }
    }
    const int linked = ::link(tmp.c_str(), path.c_str());
    // Saved at once because unlink may change errno. Removing the temporary name does no harm
    // after a successful link, since the file lives on under the final name.
    const int err = errno;
    ::unlink(tmp.c_str());
    if (linked == 0) return std::nullopt;
    if (err != EEXIST) return sysError("create key file", err);
    bool missing = false;
    // Another process published its key first. Reading it overwrites the key generated here, so
    // both processes go on to seal with the same one.
    return readKeyFile(path, key, missing);
}

// ---- the Secret Service --------------------------------------------------------------------------

// The Secret Service's client library (and through it GLib's D-Bus calls), loaded when a session bus
// is there to ask: a process without one (the command line over SSH, a service) never maps the dozen
// libraries it brings, whose loading is a good part of a short command's start.
struct SecretLibrary {
    decltype(&g_dbus_connection_new_for_address_sync) connect = nullptr;
    decltype(&g_dbus_connection_call_sync) call = nullptr;
    decltype(&g_variant_new) variantNew = nullptr;
    decltype(&g_variant_get) variantGet = nullptr;
    decltype(&g_variant_iter_loop) iterLoop = nullptr;
    decltype(&g_variant_iter_free) iterFree = nullptr;
    decltype(&g_variant_unref) variantUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&secret_schema_new) schemaNew = nullptr;
    decltype(&secret_schema_unref) schemaUnref = nullptr;
    decltype(&secret_password_lookup_sync) lookup = nullptr;
    decltype(&secret_password_store_sync) store = nullptr;
    decltype(&secret_password_free) passwordFree = nullptr;
};

template <typename F>
bool resolve(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

// Loaded once, and kept for the life of the process; null when the library cannot be had.
const SecretLibrary* secretLibrary() {
    static const std::optional<SecretLibrary> loaded = []() -> std::optional<SecretLibrary> {
        void* library = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::nullopt;
        SecretLibrary l;
        const bool all = resolve(library, "g_dbus_connection_new_for_address_sync", l.connect) &&
                         resolve(library, "g_dbus_connection_call_sync", l.call) &&
                         resolve(library, "g_variant_new", l.variantNew) &&
                         resolve(library, "g_variant_get", l.variantGet) &&
                         resolve(library, "g_variant_iter_loop", l.iterLoop) &&
                         resolve(library, "g_variant_iter_free", l.iterFree) &&
                         resolve(library, "g_variant_unref", l.variantUnref) &&
                         resolve(library, "g_error_free", l.errorFree) &&
                         resolve(library, "g_object_unref", l.objectUnref) &&
                         resolve(library, "secret_schema_new", l.schemaNew) &&
                         resolve(library, "secret_schema_unref", l.schemaUnref) &&
                         resolve(library, "secret_password_lookup_sync", l.lookup) &&
                         resolve(library, "secret_password_store_sync", l.store) &&
                         resolve(library, "secret_password_free", l.passwordFree);
        if (all) return l;
        dlclose(library);
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

// Owners of what the library hands out; only made once it has loaded.
struct Unref {
    void operator()(GDBusConnection* c) const { secretLibrary()->objectUnref(c); }
    void operator()(GVariant* v) const { secretLibrary()->variantUnref(v); }
    void operator()(GError* e) const { secretLibrary()->errorFree(e); }
    void operator()(SecretSchema* s) const { secretLibrary()->schemaUnref(s); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, Unref>;
using VariantPtr = std::unique_ptr<GVariant, Unref>;
using ErrorPtr = std::unique_ptr<GError, Unref>;
using SchemaPtr = std::unique_ptr<SecretSchema, Unref>;

// A GVariant type string is its type (what G_VARIANT_TYPE checks and casts).
const GVariantType* variantType(const char* text) {
    return reinterpret_cast<const GVariantType*>(text);
}

VariantPtr busCall(const SecretLibrary& lib, GDBusConnection* bus, const char* method, GVariant* args,
                   const char* replyType) {
    GError* raw = nullptr;
    VariantPtr reply(lib.call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              method, args, variantType(replyType), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                              nullptr, &raw));
    ErrorPtr error(raw);
    return reply;
}

// Asks the bus, with short time-outs, whether a Secret Service runs or can be started. Without a
// session bus address nothing is attempted (nor the library loaded): autolaunching a bus could hang
// or leave a stray daemon. The probe uses a private connection so that the process-wide bus
// connection is left as it is.
bool secretServiceAvailable() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') return false;
    const SecretLibrary* lib = secretLibrary();
    if (lib == nullptr) return false;
    GError* raw = nullptr;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    ConnectionPtr bus(lib->connect(address, flags, nullptr, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) return false;

    constexpr const char* kName = "org.freedesktop.secrets";
    if (VariantPtr owned = busCall(*lib, bus.get(), "NameHasOwner", lib->variantNew("(s)", kName), "(b)")) {
        gboolean has = FALSE;
        lib->variantGet(owned.get(), "(b)", &has);
        if (has) return true;
    }
    VariantPtr names = busCall(*lib, bus.get(), "ListActivatableNames", nullptr, "(as)");
    if (!names) return false;
    GVariantIter* iter = nullptr;
    lib->variantGet(names.get(), "(as)", &iter);
    bool found = false;
    const gchar* name = nullptr;
    while (lib->iterLoop(iter, "&s", &name)) {
        if (std::strcmp(name, kName) == 0) found = true;
    }
    lib->iterFree(iter);
    return found;
}

// Called only once secretServiceAvailable() has loaded the library.
SchemaPtr keySchema() {
    return SchemaPtr(secretLibrary()->schemaNew("net.korvex.Desktop.SealingKey", SECRET_SCHEMA_NONE,
                                                "keyfile", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

std::string hexOf(const Key& key) {
    // The Secret Service call takes zero-terminated text, which raw key bytes could cut short. The
    // byte 0xA7 becomes "a7", and a whole key 64 characters.
    std::string out;
    for (unsigned char c : key) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}

bool keyFromHex(const char* text, Key& key) {
    // Accepts exactly what hexOf writes: 64 digits, lower case only. For "a7" the halves are 10
    // and 7, and 10 << 4 | 7 gives 167. After a false return, key may be partly overwritten and
    // must not be used.
    if (std::strlen(text) != 2 * kKeySize) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < kKeySize; ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        key[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// The key stored for this key file's location, if the Secret Service holds one.
bool lookupServiceKey(const std::string& keyFile, Key& key) {
    SchemaPtr schema = keySchema();
    GError* raw = nullptr;
    gchar* password =
        secretLibrary()->lookup(schema.get(), nullptr, &raw, "keyfile", keyFile.c_str(), nullptr);
    ErrorPtr error(raw);
    if (password == nullptr) return false;
    const bool ok = keyFromHex(password, key);
    secretLibrary()->passwordFree(password);
    return ok;
}

bool storeServiceKey(const std::string& keyFile, const Key& key) {
    SchemaPtr schema = keySchema();
    std::string hex = hexOf(key);
    GError* raw = nullptr;
    const gboolean ok =
        secretLibrary()->store(schema.get(), SECRET_COLLECTION_DEFAULT, "Korvex Desktop session key",
                               hex.c_str(), nullptr, &raw, "keyfile", keyFile.c_str(), nullptr);
    ErrorPtr error(raw);
    OPENSSL_cleanse(hex.data(), hex.size());
    return ok == TRUE;
}

// Serialises key creation within the process.
std::mutex& keyMutex() {
    static std::mutex mu;
    return mu;
}

// The key to seal with: the Secret Service's (created there when missing), else the key file's
// (created when missing).
std::optional<std::string> sealingKey(const std::string& keyFile, Key& key) {
    // Held from lookup to creation, so two threads that both find no key cannot each create one.
    // Other processes are not covered by it; for the key file, link(2) settles that race.
    std::lock_guard lock(keyMutex());
    if (secretServiceAvailable()) {
        if (lookupServiceKey(keyFile, key)) return std::nullopt;
        // A new key counts only once the service has stored it. If storing fails, it is abandoned
        // and the file's key takes its place, since a blob sealed with an unsaved key could never
        // be opened.
        if (RAND_bytes(key.data(), static_cast<int>(key.size())) == 1 && storeServiceKey(keyFile, key))
            return std::nullopt;
    }
    bool missing = false;
    std::optional<std::string> err = readKeyFile(keyFile, key, missing);
    // Only an absent file leads to a new key. A damaged or unreadable one is reported, so the key
    // that older blobs may need is not replaced.
    if (err && missing) return createKeyFile(keyFile, key);
    return err;
}

// ---- AES-256-GCM -----------------------------------------------------------------------------------

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string aad() {
    // The count comes first in this constructor: one character holding the version. The text is
    // not stored in the blob, so sealing and opening must both build it identically.
    std::string a(1, static_cast<char>(kVersion));
    a += kLabel;
    return a;
}

SecretResult sealBlob(std::string_view plain, const Key& key) {
    // For 5 bytes of plain text the blob has 1 + 12 + 5 + 16 = 34: version at 0, nonce at 1 to 12,
    // ciphertext at 13 to 17, tag at 18 to 33.
    std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    bytes[0] = kVersion;
    unsigned char* nonce = bytes + 1;
    unsigned char* body = nonce + kNonceSize;
    // Each blob needs its own nonce, because GCM loses its protection when a nonce is repeated
    // under the same key.
    if (RAND_bytes(nonce, kNonceSize) != 1) return std::unexpected("no random source for the nonce");

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const std::string extra = aad();
    int len = 0, tail = 0;
    // The order matters: cipher, nonce length, then key and nonce; the update with a null output
    // feeds in the authenticated data before the plain text. The tag exists only after the final
    // step. The chain stops at the first failure, including a context that could not be allocated.
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(extra.data()),
                          static_cast<int>(extra.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) == 1;
    if (!ok) return std::unexpected("sealing failed");
    return out;
}

std::optional<std::string> openBlob(std::string_view sealed, const Key& key) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    const unsigned char* nonce = bytes + 1;
    const unsigned char* body = nonce + kNonceSize;
    // Needs at least 29 bytes or the subtraction wraps round; UnprotectData checks this first. A
    // blob of 34 bytes leaves 34 - 1 - 12 - 16 = 5.
    const size_t bodySize = sealed.size() - 1 - kNonceSize - kTagSize;
    std::string plain(bodySize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());

    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const std::string extra = aad();
    // Copied because the control call takes a non-const pointer, while the blob is read-only.
    std::array<unsigned char, kTagSize> tag{};
    std::memcpy(tag.data(), body + bodySize, kTagSize);
    int len = 0, tail = 0;
    // The expected tag must be set before the final step, which compares it. Until that step
    // succeeds, the decrypted bytes are unverified and must not leave this function.
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(extra.data()),
                          static_cast<int>(extra.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(bodySize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1;
    if (!ok) {
        // Unverified output is wiped before it is dropped. A wrong key, an altered blob and a
        // library failure all give the same empty result.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

SecretResult ProtectData(std::string_view plain, const std::string& keyFile) {
    if (plain.empty()) return std::unexpected("empty secret");
    // The cipher calls take lengths as int, so the size must fit one with room for the extra bytes
    // of the blob.
    if (plain.size() > INT_MAX / 2) return std::unexpected("secret too large");
    KeyHolder key;
    if (std::optional<std::string> err = sealingKey(keyFile, key.bytes)) return std::unexpected(*err);
    return sealBlob(plain, key.bytes);
}

SecretResult UnprotectData(std::string_view sealed, const std::string& keyFile) {
    if (sealed.empty()) return std::unexpected("empty ciphertext");
    // 29 bytes is the size of a blob with an empty body; anything shorter cannot hold the version,
    // nonce and tag.
    if (sealed.size() < 1 + kNonceSize + kTagSize || sealed.size() > INT_MAX / 2)
        return std::unexpected("sealed data is damaged");
    if (static_cast<unsigned char>(sealed[0]) != kVersion)
        return std::unexpected("sealed data has an unknown version");

    // Either store may hold the key that sealed this blob (the Secret Service may have come or gone
    // since); the authentication tag tells which one fits.
    KeyHolder key;
    // Tells apart the two failures at the end: no key was found at all, or a key was found but did
    // not fit.
    bool anyKey = false;
    {
        std::lock_guard lock(keyMutex());
        // A service key that does not open the blob is no error yet, as the key file is still to
        // be tried.
        if (secretServiceAvailable() && lookupServiceKey(keyFile, key.bytes)) {
            anyKey = true;
            if (std::optional<std::string> plain = openBlob(sealed, key.bytes)) return *plain;
        }
        bool missing = false;
        // An empty result means the file was read. Its key overwrites the service's in the same
        // holder, which is fine because that one has already been tried.
        if (!readKeyFile(keyFile, key.bytes, missing)) {
            anyKey = true;
            if (std::optional<std::string> plain = openBlob(sealed, key.bytes)) return *plain;
        }
    }
    if (!anyKey) return std::unexpected("no key to open sealed data");
    return std::unexpected("sealed data cannot be opened with this user's key");
}

}  // namespace platform
