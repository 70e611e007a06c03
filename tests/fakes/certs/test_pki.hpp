// A small certificate authority made at test time: the fakes of the account service and
// of the node present these certificates, and tests trust (or don't trust) the CA.
#pragma once

#include <filesystem>
#include <string>

namespace tonvera::testing {

struct CertAndKey {
    std::string cert_pem;
    std::string key_pem;
};

struct TestPki {
    std::string ca_pem;        // the test CA's certificate (a trust anchor)
    CertAndKey localhost;      // signed by the CA for 127.0.0.1, ::1 and localhost
    CertAndKey expired;        // signed by the CA for the same names, expired a day ago
    CertAndKey other_name;     // signed by the CA for other.invalid only
    CertAndKey self_signed;    // its own issuer, for 127.0.0.1, ::1 and localhost
    std::string other_ca_pem;  // a second CA that signed nothing the fakes present

    // Made once per process (key generation is the slow part) and shared.
    static const TestPki& get();
};

// Writes text to path (creating parent folders); aborts the test process on failure.
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace tonvera::testing
