// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Who is asking: a client certificate, a bearer token or the Unix socket.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- who is asking -----------------------------------------------------------

// The client that the connection's certificate or bearer token names; null
// with `reason` when none.
const Client *authenticate(const Listener &l, MHD_Connection *connection, const ClientsConfig &config,
                           std::string &reason)
{
    // The credentials are tried in a fixed order: an Authorization header, then a TLS client
    // certificate, then the Unix socket's configured client. The first kind present decides alone,
    // so a wrong token is refused even when a good certificate came with it. The pointer returned
    // points into `config.clients`, so that vector must outlive its use and must not be changed
    // meanwhile.
    const char *authorization = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Authorization");
    if (authorization != nullptr) {
        std::string_view a(authorization);
        // The length is tested first, so the seven characters compared and then cut off are there.
        // The scheme's case does not matter: "bearer abc" passes and leaves "abc" to be hashed.
        if (a.size() < 7 || strncasecmp(a.data(), "Bearer ", 7) != 0) {
            reason = "expected an Authorization header of the form 'Bearer TOKEN'";
            return nullptr;
        }
        a.remove_prefix(7);
        uint8_t digest[32];
        gnutls_hash_fast(GNUTLS_DIG_SHA256, a.data(), a.size(), digest);
        const Client *found = nullptr;
        for (const Client &c : config.clients) // every client compared: the time says nothing
            if (c.token_sha256 && same_digest(*c.token_sha256, digest) && found == nullptr)
                found = &c;
        if (found == nullptr)
            reason = "the bearer token is not one of a configured client";
        return found;
    }
    if (l.tls) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        gnutls_session_t session = info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
        unsigned list_size = 0;
        // Null when the peer sent no certificate; control then falls through to the checks below
        // instead of refusing here.
        const gnutls_datum_t *certs = session != nullptr ? gnutls_certificate_get_peers(session, &list_size) : nullptr;
        if (certs != nullptr && list_size > 0) {
            unsigned status = 0;
            // The return value tells whether the check could run, `status` whether the chain
            // passed it. Both must be good before a fingerprint or subject is compared.
            if (gnutls_certificate_verify_peers2(session, &status) != GNUTLS_E_SUCCESS || status != 0) {
                reason = "the client certificate is not signed by the configured CA or is not valid now";
                return nullptr;
            }
            uint8_t digest[32];
            // `certs[0]` is the peer's own certificate, the rest its issuers. The hash is over the
            // raw DER bytes, which is what a certificate fingerprint covers.
            gnutls_hash_fast(GNUTLS_DIG_SHA256, certs[0].data, certs[0].size, digest);
            // Stays empty when the certificate cannot be parsed; the fingerprint can then still
            // match.
            std::string subject;
            gnutls_x509_crt_t crt;
            if (gnutls_x509_crt_init(&crt) == GNUTLS_E_SUCCESS) {
                if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == GNUTLS_E_SUCCESS) {
                    gnutls_datum_t dn{};
                    if (gnutls_x509_crt_get_dn3(crt, &dn, 0) == GNUTLS_E_SUCCESS) {
                        subject.assign(reinterpret_cast<const char *>(dn.data), dn.size);
                        // GnuTLS allocated this text for the caller, so it is freed once copied.
                        gnutls_free(dn.data);
                    }
                }
                gnutls_x509_crt_deinit(crt);
            }
            // Either the fingerprint or the subject is enough, and the first client in file order
            // wins. Clients without a `cert_subject` are skipped for the subject test, or an empty
            // subject would match them.
            for (const Client &c : config.clients)
                if ((c.cert_sha256 && same_digest(*c.cert_sha256, digest)) ||
                    (!c.cert_subject.empty() && c.cert_subject == subject))
                    return &c;
            reason = "the client certificate is not one of a configured client";
            return nullptr;
        }
    }
    // The socket itself is a credential only when both a `unix_client` and a `unix_group` are set.
    // Without either, the caller gets the refusal below.
    if (l.unix_socket && !config.unix_client.empty() && !l.service->options.unix_group.empty()) {
        for (const Client &c : config.clients)
            if (c.name == config.unix_client)
                return &c;
    }
    reason = "no credential: send 'Authorization: Bearer TOKEN' or a client certificate";
    return nullptr;
}

} // namespace internal
} // namespace talven_service
