#include "plugin/client/config.hpp"

#include "tests/fakes/certs/test_pki.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tonvera::client {
namespace {

class ClientConfigTest : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& text) {
        testing::write_file(dir_ / name, text);
        return (dir_ / name).string();
    }

    testing::TempDir dir_;
};

// A CERTIFICATE section whose Base64 is fine but whose bytes are no certificate.
const std::string NOT_A_CERTIFICATE =
    "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";

TEST_F(ClientConfigTest, UnusableRootsGiveCertFileErrors) {
    const testing::TestPki& pki = testing::TestPki::get();
    const std::string missing = (dir_ / "missing.pem").string();
    const std::string empty = file("empty.pem", "");
    const std::string text = file("text.pem", "not PEM at all\n");
    const std::string key = file("key.pem", pki.localhost.key_pem);
    const std::string garbage = file("garbage.pem", NOT_A_CERTIFICATE);
    struct Case {
        NodeTarget target;
        std::string path;
        std::string error;  // a prefix of the error text
    };
    const Case cases[] = {
        {{.cert_file = missing}, missing, "I/O error: No such file or directory"},
        // The path is trimmed before it is opened, and the error names the trimmed path.
        {{.cert_file = " \t" + missing + "\u00A0"},
         missing,
         "I/O error: No such file or directory"},
        {{.cert_file = empty}, empty, "no certificates in file"},
        {{.cert_file = text}, text, "no certificates in file"},
        {{.cert_file = key}, key, "no certificates in file"},
        {{.cert_file = garbage}, garbage, "ASN1"},
        {{.cert_pem = "-----BEGIN CERTIFICATE-----\n@@@@\n-----END CERTIFICATE-----\n"},
         std::string(PINNED_CERT_PATH),
         "base64 decode error: "},
        // A pinned certificate the store cannot take names no path at all.
        {{.cert_pem = NOT_A_CERTIFICATE}, "", "ASN1"},
    };
    for (const Case& c : cases) {
        const auto config = client_config(c.target);
        ASSERT_FALSE(config.has_value()) << c.error;
        const auto* error = std::get_if<NodeError::CertFile>(&config.error().value);
        ASSERT_NE(error, nullptr) << config.error().text();
        EXPECT_EQ(error->path, c.path);
        EXPECT_TRUE(error->error.starts_with(c.error)) << error->error;
    }
    EXPECT_EQ(NodeError(NodeError::CertFile{std::string(PINNED_CERT_PATH), "x"}).text(),
              "Couldn't read the certificate file (pinned by the Tonvera server): x");
}

TEST_F(ClientConfigTest, UsableSourcesBuildAConfiguration) {
    const testing::TestPki& pki = testing::TestPki::get();
    // The field holds UTF-8 text; the file may lie in a folder named in any script.
    const std::filesystem::path studio =
        dir_.path() / std::filesystem::path(u8"Studio-caf\u00E9-\u65E5\u672C");
    std::filesystem::create_directory(studio);
    testing::write_file(studio / "ca.pem", pki.ca_pem);
    const std::string typed =
        dir_.path().string() + "/Studio-caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC/ca.pem";
    const NodeTarget targets[] = {
        {.cert_file = file("ca.pem", pki.ca_pem)},
        {.cert_file = typed},
        // A file wins: the broken pinned text is never read.
        {.cert_file = file("ca2.pem", pki.ca_pem), .cert_pem = "-----BEGIN CERTIFICATE-----\n"},
        {.cert_pem = pki.ca_pem},
        // No certificate in the pinned text is no error here; nothing will verify later.
        {.cert_pem = pki.localhost.key_pem},
        // Blank file and blank or absent pin: the system's public roots.
        {.cert_file = "  ", .cert_pem = " \n "},
        {},
    };
    for (const NodeTarget& target : targets) {
        const auto config = client_config(target);
        ASSERT_TRUE(config.has_value()) << config.error().text();
        EXPECT_NE(config->credentials, nullptr);
        EXPECT_EQ(config->alpn, "tonvera/1");
        EXPECT_EQ(config->keep_alive, std::chrono::seconds(2));
        EXPECT_EQ(config->idle_timeout, std::chrono::seconds(10));
    }
}

}  // namespace
}  // namespace tonvera::client
