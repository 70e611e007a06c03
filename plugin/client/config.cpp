/*
 * Builds the TLS part of a ClientConfig for one connect attempt. It picks where the trusted roots
 * come from: a certificate file, else pinned PEM text, else the system store. It then loads them
 * into new GnuTLS credentials and sets the TLS 1.3 priority string. Each GnuTLS handle goes into
 * its shared_ptr, with its own free function, right after it is created, so any later early return
 * releases it. The transport fields keep their defaults.
 */
#include "plugin/client/config.hpp"

#include "platform/file.hpp"
#include "plugin/client/pem.hpp"
#include "plugin/client/quic_common.hpp"
#include "util/unicode.hpp"

#include <gnutls/gnutls.h>

#include <mutex>

namespace tonvera::client {

namespace {

void ensure_gnutls() {
    // A static GnuTLS (the Windows build) is not initialised by a library constructor.
    static std::once_flag once;
    std::call_once(once, [] { gnutls_global_init(); });
}

// Joins the step's name to GnuTLS's text for the negative return code, as in "TLS priorities: "
// followed by the library's message.
NodeError connect_error(const char* what, int rc) {
    return NodeError::Connect{std::string(what) + ": " + gnutls_strerror(rc)};
}

}  // namespace

std::expected<ClientConfig, NodeError> client_config(const NodeTarget& target) {
    ensure_gnutls();
    const std::string path(util::trim_unicode_whitespace(target.cert_file));

    std::vector<pem::Der> roots;
    bool builtin = false;
    // The file wins even when pinned text is also set, and a file with no certificates is an
    // error, unlike pinned text.
    if (!path.empty()) {
        auto read = pem::read_certificates_file(platform::path_from_utf8(path));
        if (!read) return std::unexpected(NodeError::CertFile{path, read.error()});
        if (read->empty()) {
            return std::unexpected(NodeError::CertFile{path, "no certificates in file"});
        }
        roots = std::move(*read);
    } else if (target.cert_pem && !util::trim_unicode_whitespace(*target.cert_pem).empty()) {
        auto read = pem::read_certificates(*target.cert_pem);
        if (!read) {
            return std::unexpected(
                NodeError::CertFile{std::string(PINNED_CERT_PATH), read.error()});
        }
        // A pinned text without certificates leaves the store empty: nothing verifies.
        roots = std::move(*read);
    } else {
        builtin = true;
    }

    gnutls_certificate_credentials_t raw_credentials = nullptr;
    if (const int rc = gnutls_certificate_allocate_credentials(&raw_credentials); rc < 0) {
        return std::unexpected(connect_error("TLS credentials", rc));
    }
    ClientConfig config;
    config.credentials.reset(raw_credentials, gnutls_certificate_free_credentials);

    // The system store is loaded only when neither a file nor pinned text was given, and in that
    // case the roots list is empty.
    if (builtin) {
        if (const int rc = gnutls_certificate_set_x509_system_trust(raw_credentials); rc < 0) {
            return std::unexpected(connect_error("system trust store", rc));
        }
    }
    for (pem::Der& der : roots) {
        const gnutls_datum_t datum{der.data(), static_cast<unsigned>(der.size())};
        const int rc =
            gnutls_certificate_set_x509_trust_mem(raw_credentials, &datum, GNUTLS_X509_FMT_DER);
        // Any root that GnuTLS rejects fails the whole configuration instead of being skipped.
        if (rc < 0) return std::unexpected(NodeError::CertFile{path, gnutls_strerror(rc)});
    }

    gnutls_priority_t raw_priority = nullptr;
    if (const int rc = gnutls_priority_init(&raw_priority, quic::TLS13_PRIORITY, nullptr); rc < 0) {
        return std::unexpected(connect_error("TLS priorities", rc));
    }
    config.priority.reset(raw_priority, gnutls_priority_deinit);
    return config;
}

}  // namespace tonvera::client
