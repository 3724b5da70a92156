// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Glue over libmicrohttpd: answers, request ids, digests, media types.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string new_request_id()
{
    // Twelve random bytes give 24 lowercase hex digits.
    uint8_t b[12];
    platform::random_bytes(b, sizeof b);
    static const char *const hex = "0123456789abcdef";
    std::string id;
    for (uint8_t c : b) {
        // High half first: the byte 0xa7 becomes "a7".
        id += hex[c >> 4];
        id += hex[c & 15];
    }
    return id;
}

// Returns 64 lowercase hex digits; the audit record uses it for an issued code.
std::string sha256_hex(std::string_view data)
{
    uint8_t d[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, data.data(), data.size(), d);
    static const char *const hex = "0123456789abcdef";
    std::string out;
    for (uint8_t c : d) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool same_digest(const std::array<uint8_t, 32> &a, const uint8_t *b)
{
    // Differences are gathered over all 32 bytes with no early exit, so the time taken does not
    // show how many leading bytes agreed. `b` must point to 32 bytes.
    uint8_t diff = 0;
    for (size_t i = 0; i < 32; ++i)
        diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

MHD_Result send(MHD_Connection *connection, unsigned status, const std::string &body, const char *type,
                double retry_after, const std::string &request_id, const char *allow)
{
    // libmicrohttpd copies the body at once, so the caller's string may go away as soon as this
    // returns. The cast only satisfies the C signature.
    MHD_Response *response =
        MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    // Returning `MHD_NO` makes the library close the connection.
    if (response == nullptr)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (!request_id.empty())
        MHD_add_response_header(response, "X-Request-Id", request_id.c_str());
    if (allow != nullptr)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
    // Rounded up to whole seconds, so a wait of 0.2 is sent as 1 and not as 0, which would invite
    // an immediate retry. Zero or less sends no header.
    if (retry_after > 0)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                                std::to_string(static_cast<long>(std::ceil(retry_after))).c_str());
    const MHD_Result r = MHD_queue_response(connection, status, response);
    // Drops only this function's reference; a queued response keeps its own until it has been
    // sent.
    MHD_destroy_response(response);
    return r;
}

std::string error_body(const std::string &reason, const std::string &field)
{
    // The field is always present in the answer, as null when the error concerns no single field.
    json e = {{"reason", reason}, {"field", field.empty() ? json() : json(field)}};
    // A reason may quote text from the request, so invalid UTF-8 is replaced rather than allowed
    // to throw.
    return json{{"error", e}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The request's fields for its audit record: the request fields it names,
// any new_key only as the fingerprint of the key made for it (or withheld).

bool content_type_is(MHD_Connection *connection, std::initializer_list<const char *> types)
{
    const char *ct = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (ct == nullptr)
        return false;
    std::string_view v(ct);
    // Parameters are cut off: "application/json; charset=utf-8" leaves "application/json". Without
    // a semicolon `find` gives `npos`, and the whole value is kept.
    v = v.substr(0, v.find(';'));
    while (!v.empty() && v.back() == ' ')
        v.remove_suffix(1);
    // Lengths must agree before the comparison, which ignores case; otherwise a type that is only
    // the beginning of a longer one would match.
    for (const char *t : types)
        if (v.size() == std::strlen(t) && strncasecmp(v.data(), t, v.size()) == 0)
            return true;
    return false;
}

} // namespace internal
} // namespace talven_service
