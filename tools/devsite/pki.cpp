#include "tools/devsite/pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>
#include <vector>

#include "app/utils/files/file_io.h"
#include "tools/devsite/accounts.h"
#include "tools/devsite/private_dir.h"

namespace devsite {
namespace {

// 604800 seconds, counted from the moment makeCert runs, for the CA and the server certificate
// alike.
constexpr long kValidSeconds = 7L * 24 * 3600;
// The loopback addresses are named twice, as addresses and as names: curl's Schannel back end (the
// Windows client given a CA file) compares the host only with a certificate's DNS names.
constexpr const char* kServerNames = "DNS:localhost,DNS:127.0.0.1,DNS:::1,IP:127.0.0.1,IP:::1";

struct BIOFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct BNFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};

// Takes the oldest entry off this thread's OpenSSL error queue, so call it right after the failing
// call, before other OpenSSL work can change the queue.
utils::Error sslError(std::string_view what) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return utils::Error(std::string(what) + ": " + text.data());
}

// Empty when generation fails; Make checks both keys before it uses either.
PKeyPtr newKey() {
    return PKeyPtr(EVP_EC_gen("P-256"));
}

// Needs the certificate's public key to be set already: the value "hash" is computed from it.
// "keyid:always" copies the issuer's subject key identifier, so the CA must have received that
// extension before the server certificate is made.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return false;
    // X509_add_ext stores a copy (-1 appends it), so `ext` is freed here whether or not the call
    // succeeded.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// Clearing the top bit of 16 random bytes leaves 127 random bits; a first byte of 0x9C becomes
// 0x1C. The number is written into the serial field the certificate already owns, so there is no
// separate integer to free.
bool setRandomSerial(X509* cert) {
    std::string bytes = RandomBytes(16);
    bytes[0] = static_cast<char>(bytes[0] & 0x7F);  // serial numbers are positive
    std::unique_ptr<BIGNUM, BNFree> bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                 static_cast<int>(bytes.size()), nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

struct Extension {
    int nid;
    const char* value;
};

// A certificate for `key` named `commonName`, signed by the issuer (itself when `issuer` is null).
utils::Result<X509Ptr> makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                                const std::vector<Extension>& extensions) {
    X509Ptr cert(X509_new());
    // The version field counts from zero: 2 means X.509 v3, the version that may carry extensions.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get())) {
        return utils::Fail(sslError("certificate"));
    }
    // Starting an hour in the past lets a client whose clock runs somewhat behind accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds);
    // This points into the certificate, so the entries added below change it directly. They must
    // come before the issuer name is set, because a self-signed certificate copies its own subject
    // there.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("korvex-devsite test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
        X509_set_pubkey(cert.get(), key) != 1) {
        return utils::Fail(sslError("certificate names"));
    }
    for (const Extension& e : extensions) {
        if (!addExtension(cert.get(), signer, e.nid, e.value))
            return utils::Fail(sslError("certificate extension"));
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // Success returns the signature's length, hence the test against zero.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        return utils::Fail(sslError("certificate signature"));
    }
    return cert;
}

// The certificate as PEM text, written by the program's own file writer (UTF-8 paths on every system).
utils::Status writePEM(const std::string& path, X509* cert) {
    std::unique_ptr<BIO, BIOFree> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509(pem.get(), cert) != 1) return utils::Fail(sslError("PEM"));
    char* data = nullptr;
    // `data` points into the buffer owned by `pem` and is valid only while `pem` lives, which
    // lasts until WriteFile has returned.
    const long size = BIO_get_mem_data(pem.get(), &data);
    return utils::WriteFile(path, std::string_view(data, static_cast<size_t>(size)), 0644);
}

}  // namespace

utils::Result<std::unique_ptr<TestPKI>> TestPKI::Make() {
    // The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<TestPKI> pki(new TestPKI());
    auto dir = MakePrivateDir("korvex-devsite-");
    if (!dir) return utils::Fail("cannot create the certificate directory: " + dir.error().message());
    pki->dir_ = std::move(*dir);

    PKeyPtr caKey = newKey();
    pki->serverKey_ = newKey();
    if (!caKey || !pki->serverKey_) return utils::Fail(sslError("key generation"));
    // pathlen:0 lets this CA sign end certificates but no further CA below it.
    auto ca = makeCert(caKey.get(), "korvex-devsite test CA", nullptr, nullptr,
                       {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                        {NID_key_usage, "critical,keyCertSign,cRLSign"},
                        {NID_subject_key_identifier, "hash"}});
    if (!ca) return std::unexpected(ca.error());
    auto server = makeCert(pki->serverKey_.get(), "localhost", ca->get(), caKey.get(),
                           {{NID_basic_constraints, "critical,CA:FALSE"},
                            {NID_key_usage, "critical,digitalSignature"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_alt_name, kServerNames},
                            {NID_subject_key_identifier, "hash"},
                            {NID_authority_key_identifier, "keyid:always"}});
    if (!server) return std::unexpected(server.error());
    pki->serverCert_ = std::move(*server);
    if (auto written = writePEM(pki->caFile(), ca->get()); !written) return std::unexpected(written.error());
    return pki;
}

std::string TestPKI::caFile() const {
    return utils::PathText(dir_ / "ca.pem");
}

TestPKI::~TestPKI() {
    // The error_code form keeps a failed removal from throwing out of the destructor. `dir_` is
    // empty when the directory was never made.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace devsite
