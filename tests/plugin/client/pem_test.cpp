/*
 * Tests the PEM reader: read_certificates turns text into DER certificates in the order they
 * appear, skipping sections of other kinds, and read_certificates_file does the same for a file's
 * contents. Malformed input gives an error text rather than a partial list, and the tests pin
 * those texts exactly. Certificates and keys come from the shared test PKI, and files for the file
 * tests go into a temporary directory.
 */
#include "plugin/client/pem.hpp"

#include "tests/fakes/certs/test_pki.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tonvera::client::pem {
namespace {

// Wraps any body in BEGIN and END markers of the given kind, so a test can build sections the test
// PKI has none of.
std::string section(std::string_view kind, std::string_view body) {
    return "-----BEGIN " + std::string(kind) + "-----\n" + std::string(body) + "\n-----END " +
           std::string(kind) + "-----\n";
}

TEST(Pem, ReadsCertificatesInOrderAndSkipsOtherSections) {
    const testing::TestPki& pki = testing::TestPki::get();
    // A stray line, a CA certificate, a private key, a second CA certificate and a CRL; only the
    // two certificates should come back, the first CA first.
    const std::string text = "comment line\n" + pki.ca_pem + pki.localhost.key_pem +
                             pki.other_ca_pem + section("X509 CRL", "AAAA");
    const auto certs = read_certificates(text);
    ASSERT_TRUE(certs.has_value()) << certs.error();
    ASSERT_EQ(certs->size(), 2u);
    // The DER of the CA starts its PEM body: compare the first bytes of the decoded sequence.
    EXPECT_EQ((*certs)[0][0], 0x30);
    EXPECT_NE((*certs)[0], (*certs)[1]);

    std::string crlf;
    // Each LF becomes CRLF; the result must decode to the same DER as the LF form.
    for (const char c : pki.ca_pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto from_crlf = read_certificates(crlf);
    ASSERT_TRUE(from_crlf.has_value());
    EXPECT_EQ(*from_crlf, std::vector<Der>{(*certs)[0]});

    // Text with no certificate section succeeds with an empty list rather than failing.
    const auto only_key = read_certificates(pki.localhost.key_pem);
    ASSERT_TRUE(only_key.has_value());
    EXPECT_TRUE(only_key->empty());
}

TEST(Pem, ErrorTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"-----BEGIN CERTIFICATE-----\nAAAA\n",
         "missing section end marker: [45, 45, 45, 45, 45, 69, 78, 68, 32, 67, 69, 82, 84, 73, "
         "70, 73, 67, 65, 84, 69, 45, 45, 45, 45, 45]"},
        {"-----BEGIN X----\n",
         "illegal section start: [45, 45, 45, 45, 45, 66, 69, 71, 73, 78, "
         "32, 88, 45, 45, 45, 45, 10]"},
        {section("CERTIFICATE", "not*base64"), "base64 decode error: Base64 decoding error."},
        // A broken body fails in any section, not only in certificates.
        {section("PRIVATE KEY", "@@@@"), "base64 decode error: Base64 decoding error."},
        {"-----BEGIN CERTIFICATE-----\n" + std::string(MAX_SECTION_BYTES + 4, 'A') + "\n",
         "PEM section exceeds maximum allowed size of 10 MB"},
    };
    for (const Case& c : cases) {
        const auto result = read_certificates(c.text);
        // Printing the expected text names the failing case.
        ASSERT_FALSE(result.has_value()) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(Pem, FileErrorsCarryTheSystemsDescription) {
    const testing::TempDir dir;
    EXPECT_EQ(read_certificates_file(dir / "missing.pem").error(),
              "I/O error: No such file or directory");
    EXPECT_EQ(read_certificates_file(dir.path()).error(), "I/O error: Is a directory");

    // Sections crossing the 8 KiB read buffer come out whole.
    const testing::TestPki& pki = testing::TestPki::get();
    // 8190 filler bytes plus a newline make 8191, so the first BEGIN line starts one byte before
    // the 8192-byte mark and crosses it.
    std::string big = std::string(8190, '#') + "\n";
    for (int i = 0; i < 20; ++i) big += pki.ca_pem;
    testing::write_file(dir / "many.pem", big);
    const auto certs = read_certificates_file(dir / "many.pem");
    ASSERT_TRUE(certs.has_value()) << certs.error();
    EXPECT_EQ(certs->size(), 20u);
}

}  // namespace
}  // namespace tonvera::client::pem
