// The fixture certificates must fail and pass verification for the reasons their names
// promise, or every trust test built on them proves nothing.
#include "tests/fakes/certs/test_pki.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <gtest/gtest.h>

namespace tonvera::testing {
namespace {

// Returns GnuTLS's verification status bitmask for leaf_pem checked against ca_pem as the only
// trust anchor and against host as the expected name; 0 means the chain and the name both
// verified. The EXPECTs only check that setting up the check itself worked.
unsigned verify(const std::string& ca_pem, const std::string& leaf_pem, const char* host) {
    gnutls_x509_trust_list_t list = nullptr;
    EXPECT_EQ(gnutls_x509_trust_list_init(&list, 0), 0);
    gnutls_datum_t ca{reinterpret_cast<unsigned char*>(const_cast<char*>(ca_pem.data())),
                      static_cast<unsigned>(ca_pem.size())};
    // The call returns how many certificates it added, so 1 means the anchor PEM held exactly one
    // certificate.
    EXPECT_EQ(gnutls_x509_trust_list_add_trust_mem(list, &ca, nullptr, GNUTLS_X509_FMT_PEM, 0, 0),
              1);
    gnutls_x509_crt_t crt = nullptr;
    EXPECT_EQ(gnutls_x509_crt_init(&crt), 0);
    gnutls_datum_t leaf{reinterpret_cast<unsigned char*>(const_cast<char*>(leaf_pem.data())),
                        static_cast<unsigned>(leaf_pem.size())};
    EXPECT_EQ(gnutls_x509_crt_import(crt, &leaf, GNUTLS_X509_FMT_PEM), 0);
    unsigned status = 0;
    gnutls_typed_vdata_st data{};
    data.type = GNUTLS_DT_DNS_HOSTNAME;
    data.data = reinterpret_cast<unsigned char*>(const_cast<char*>(host));
    data.size = 0;
    EXPECT_EQ(gnutls_x509_trust_list_verify_crt2(list, &crt, 1, &data, 1, 0, &status, nullptr), 0);
    gnutls_x509_crt_deinit(crt);
    // The 1 also frees the anchor certificates the list took in.
    gnutls_x509_trust_list_deinit(list, 1);
    return status;
}

TEST(TestPki, EachCertificateVerifiesAsItsNameSays) {
    const TestPki& pki = TestPki::get();
    EXPECT_EQ(verify(pki.ca_pem, pki.localhost.cert_pem, "localhost"), 0u);
    EXPECT_EQ(verify(pki.ca_pem, pki.localhost.cert_pem, "127.0.0.1"), 0u);
    EXPECT_EQ(verify(pki.ca_pem, pki.localhost.cert_pem, "::1"), 0u);
    // Each failing case checks the one flag its name promises, not merely a non-zero status.
    EXPECT_NE(verify(pki.ca_pem, pki.expired.cert_pem, "localhost") & GNUTLS_CERT_EXPIRED, 0u);
    EXPECT_NE(
        verify(pki.ca_pem, pki.other_name.cert_pem, "localhost") & GNUTLS_CERT_UNEXPECTED_OWNER,
        0u);
    EXPECT_EQ(verify(pki.ca_pem, pki.other_name.cert_pem, "other.invalid"), 0u);
    // A self-signed certificate fails under the CA but passes when it is its own anchor.
    EXPECT_NE(verify(pki.ca_pem, pki.self_signed.cert_pem, "localhost"), 0u);
    EXPECT_EQ(verify(pki.self_signed.cert_pem, pki.self_signed.cert_pem, "localhost"), 0u);
    EXPECT_NE(verify(pki.other_ca_pem, pki.localhost.cert_pem, "localhost"), 0u);
    EXPECT_NE(pki.localhost.key_pem.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace tonvera::testing
