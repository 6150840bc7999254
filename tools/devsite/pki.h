#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "app/utils/core/error.h"

namespace devsite {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;

// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1 and localhost,
// made fresh for one server run. Only the CA certificate is written to disk (for clients to trust);
// the keys never leave memory. The directory is private (0700) and removed with the object.
class TestPKI {
  public:
    static utils::Result<std::unique_ptr<TestPKI>> Make();
    ~TestPKI();
    TestPKI(const TestPKI&) = delete;
    TestPKI& operator=(const TestPKI&) = delete;

    X509* serverCert() const { return serverCert_.get(); }
    EVP_PKEY* serverKey() const { return serverKey_.get(); }
    std::string caFile() const;  // UTF-8

  private:
    TestPKI() = default;

    std::filesystem::path dir_;
    X509Ptr serverCert_;
    PKeyPtr serverKey_;
};

}  // namespace devsite
