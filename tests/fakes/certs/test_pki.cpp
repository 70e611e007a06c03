/*
 * Builds, once per process, a throwaway GnuTLS certificate set for tests: two self-signed CAs and
 * four server leaves (a valid localhost leaf, an expired one, one for another name, and a
 * self-signed one), all exported as PEM. `TestPki::get` initialises GnuTLS and runs `build` on
 * first call; `build` pairs `make_key` with `make_cert`, which signs with the issuer given or,
 * without one, with the certificate's own key. Any GnuTLS failure prints its error text and
 * aborts.
 */
#include "tests/fakes/certs/test_pki.hpp"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace tonvera::testing {

namespace {

[[noreturn]] void fail(const char* what, int rc) {
    std::fprintf(stderr, "test PKI: %s: %s\n", what, gnutls_strerror(rc));
    std::abort();
}

void check(int rc, const char* what) {
    // GnuTLS calls return a negative code on failure; zero and positive values pass.
    if (rc < 0) fail(what, rc);
}

struct KeyDeleter {
    void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
struct CrtDeleter {
    void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
};
using Key = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, KeyDeleter>;
using Crt = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, CrtDeleter>;

// Each call generates a fresh ECDSA key on the P-256 curve.
Key make_key() {
    gnutls_x509_privkey_t key = nullptr;
    check(gnutls_x509_privkey_init(&key), "privkey_init");
    Key owned(key);
    check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                       GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
          "privkey_generate");
    return owned;
}

std::string export_pem(gnutls_x509_crt_t crt) {
    gnutls_datum_t out{};
    // export2 allocates the output buffer, which is copied into the string and then released with
    // gnutls_free.
    check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "crt_export");
    std::string pem(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

std::string export_pem(gnutls_x509_privkey_t key) {
    gnutls_datum_t out{};
    check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "privkey_export");
    std::string pem(reinterpret_cast<const char*>(out.data), out.size);
    gnutls_free(out.data);
    return pem;
}

struct Names {
    std::vector<std::string> dns;
    std::vector<std::vector<unsigned char>> ips;
};

Names localhost_names() {
    return Names{{"localhost"}, {{127, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
}

Crt make_cert(gnutls_x509_privkey_t key, std::string_view common_name, const Names& names,
              bool is_ca, std::time_t not_before, std::time_t not_after, gnutls_x509_crt_t issuer,
              gnutls_x509_privkey_t issuer_key) {
    // Shared by all calls, so every certificate built in the process gets a different counter
    // value, written big-endian into four bytes below.
    static unsigned serial_counter = 1;
    gnutls_x509_crt_t crt = nullptr;
    check(gnutls_x509_crt_init(&crt), "crt_init");
    Crt owned(crt);
    check(gnutls_x509_crt_set_version(crt, 3), "set_version");
    const unsigned serial = serial_counter++;
    const std::array<unsigned char, 4> serial_bytes = {
        static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
        static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial | 1u)};
    check(gnutls_x509_crt_set_serial(crt, serial_bytes.data(), serial_bytes.size()), "serial");
    check(gnutls_x509_crt_set_activation_time(crt, not_before), "activation");
    check(gnutls_x509_crt_set_expiration_time(crt, not_after), "expiration");
    const std::string dn = "CN=" + std::string(common_name) + ",O=Tonvera tests";
    check(gnutls_x509_crt_set_dn(crt, dn.c_str(), nullptr), "set_dn");
    check(gnutls_x509_crt_set_key(crt, key), "set_key");
    // The CA flag follows is_ca; -1 leaves the path length unlimited.
    check(gnutls_x509_crt_set_basic_constraints(crt, is_ca ? 1 : 0, -1), "constraints");
    if (is_ca) {
        check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN),
              "key_usage");
    } else {
        // Leaves may only sign and are marked for TLS server authentication.
        check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "key_usage");
        check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
    }
    for (const std::string& dns : names.dns) {
        check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, dns.data(),
                                                   static_cast<unsigned>(dns.size()),
                                                   GNUTLS_FSAN_APPEND),
              "san dns");
    }
    for (const auto& ip : names.ips) {
        check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, ip.data(),
                                                   static_cast<unsigned>(ip.size()),
                                                   GNUTLS_FSAN_APPEND),
              "san ip");
    }
    std::array<unsigned char, 64> key_id{};
    std::size_t key_id_size = key_id.size();
    // The subject key id is derived from the certificate's public key; a leaf's authority key id
    // below copies its issuer's subject key id, so a verifier can link the two.
    check(gnutls_x509_crt_get_key_id(crt, 0, key_id.data(), &key_id_size), "key_id");
    check(gnutls_x509_crt_set_subject_key_id(crt, key_id.data(), key_id_size), "subject_key_id");
    // With no issuer the certificate signs itself with its own key.
    gnutls_x509_crt_t signer = issuer != nullptr ? issuer : crt;
    gnutls_x509_privkey_t signer_key = issuer_key != nullptr ? issuer_key : key;
    if (issuer != nullptr) {
        std::array<unsigned char, 64> issuer_id{};
        std::size_t issuer_id_size = issuer_id.size();
        unsigned critical = 0;
        check(gnutls_x509_crt_get_subject_key_id(issuer, issuer_id.data(), &issuer_id_size,
                                                 &critical),
              "issuer key id");
        check(gnutls_x509_crt_set_authority_key_id(crt, issuer_id.data(), issuer_id_size),
              "authority_key_id");
    }
    check(gnutls_x509_crt_sign2(crt, signer, signer_key, GNUTLS_DIG_SHA256, 0), "sign");
    return owned;
}

TestPki build() {
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t day = 24 * 60 * 60;

    Key ca_key = make_key();
    // Both CAs are valid from a day ago to thirty days ahead.
    Crt ca = make_cert(ca_key.get(), "Tonvera Test CA", {}, true, now - day, now + 30 * day,
                       nullptr, nullptr);
    Key other_ca_key = make_key();
    Crt other_ca = make_cert(other_ca_key.get(), "Tonvera Other CA", {}, true, now - day,
                             now + 30 * day, nullptr, nullptr);

    // Captures ca and ca_key by reference, so both must stay alive until the last leaf is built;
    // self set gives a leaf signed by its own key, not by the CA.
    const auto leaf = [&](std::string_view cn, const Names& names, std::time_t from, std::time_t to,
                          bool self) {
        Key key = make_key();
        Crt crt = make_cert(key.get(), cn, names, false, from, to, self ? nullptr : ca.get(),
                            self ? nullptr : ca_key.get());
        return CertAndKey{export_pem(crt.get()), export_pem(key.get())};
    };

    TestPki pki;
    pki.ca_pem = export_pem(ca.get());
    pki.other_ca_pem = export_pem(other_ca.get());
    pki.localhost = leaf("localhost", localhost_names(), now - day, now + 30 * day, false);
    // Valid from ten days ago until yesterday, so it is already expired when built.
    pki.expired = leaf("localhost", localhost_names(), now - 10 * day, now - day, false);
    pki.other_name =
        leaf("other.invalid", Names{{"other.invalid"}, {}}, now - day, now + 30 * day, false);
    pki.self_signed = leaf("localhost", localhost_names(), now - day, now + 30 * day, true);
    return pki;
}

}  // namespace

const TestPki& TestPki::get() {
    // A function-local static: the lambda runs once, on first call, and later calls return the
    // same set.
    static const TestPki pki = [] {
        check(gnutls_global_init(), "global_init");
        return build();
    }();
    return pki;
}

void write_text_file(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    // Parent directories are created first so a path into a new directory can be opened.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close so that a failed open, write or flush all end in the abort.
    if (!out) {
        std::fprintf(stderr, "test PKI: cannot write %s\n", path.string().c_str());
        std::abort();
    }
}

}  // namespace tonvera::testing
