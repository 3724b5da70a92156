// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The routes: every request's path, method, client, rate, media type and
// size checked in order, then handed to its part.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- routes ---------------------------------------------------------------------

MHD_Result handle(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *upload_data, size_t *upload_data_size, void **con_cls)
{
    const Listener &l = *static_cast<const Listener *>(cls);
    Service &s = *l.service;
    auto *call = static_cast<Call *>(*con_cls);
    // libmicrohttpd calls this once with the headers, again for each piece of body, and at last
    // with a size of 0. A null *con_cls marks the first of these, where all checks that need no
    // body are made.
    if (call == nullptr) {
        // Stored in *con_cls before any return below, so that completed() finds it, frees it and
        // undoes the in_flight count even for a refused request.
        call = new Call;
        *con_cls = call;
        ++s.in_flight;
        call->request_id = new_request_id();
        const std::string_view path(url);
        const std::string_view m(method);
        struct RouteInfo {
            const char *path;
            Route route;
            const char *method;
            const char *name;
        };
        static const RouteInfo kRoutes[] = {
            {"/healthz", Route::Health, "GET", "healthz"},        {"/readyz", Route::Ready, "GET", "readyz"},
            {"/metrics", Route::Metrics, "GET", "metrics"},       {"/v1/openapi.json", Route::OpenApi, "GET", "openapi"},
            {"/v1/codes", Route::Codes, "POST", "codes"},         {"/v1/codes/batch", Route::Batch, "POST", "batch"},
            {"/v1/inspect", Route::Inspect, "POST", "inspect"},
        };
        const RouteInfo *found = nullptr;
        // Whole paths are compared, so "/v1/codes/" matches nothing and is named "other".
        for (const RouteInfo &r : kRoutes)
            if (path == r.path)
                found = &r;
        call->route_name = found != nullptr ? found->name : "other";
        // One configuration for the whole request: a SIGHUP may swap the service's meanwhile, and
        // call->client points into this one.
        call->config = s.clients();
        if (found == nullptr)
            return refuse(s, connection, *call, MHD_HTTP_NOT_FOUND, "no such resource");
        call->route = found->route;
        call->allow = found->method;
        // HEAD passes wherever GET does; on a POST route it is refused like any other method.
        if (m != found->method && !(m == "HEAD" && std::string_view(found->method) == "GET")) {
            return refuse(s, connection, *call, MHD_HTTP_METHOD_NOT_ALLOWED,
                          "method not allowed; use " + std::string(found->method));
        }
        // The other routes ask for no client and take nothing from a bucket. Their limit stays 0,
        // so a body sent to them is dropped unread.
        if (call->route == Route::Codes || call->route == Route::Batch || call->route == Route::Inspect) {
            std::string reason;
            call->client = authenticate(l, connection, *call->config, reason);
            if (call->client == nullptr)
                return refuse(s, connection, *call, MHD_HTTP_UNAUTHORIZED, reason);
            // Checked before the bucket is touched: a client without this scope spends none of its
            // rate. A wrong media type or an oversized body, checked later, does cost one request.
            if (call->route == Route::Inspect && !call->client->inspect)
                return refuse(s, connection, *call, MHD_HTTP_FORBIDDEN,
                              "client " + shown(call->client->name) + " may not inspect codes", "", "inspect");
            double retry = 0;
            // On refusal retry holds the wait in seconds: with 0.5 left in the bucket and a rate
            // of 2 per second, (1 - 0.5) / 2 = 0.25.
            if (!s.take_token(*call->client, retry))
                return refuse(s, connection, *call, MHD_HTTP_TOO_MANY_REQUESTS,
                              "client " + shown(call->client->name) + " is over its rate", "", "", "{}", retry);
            const bool json_body = call->route != Route::Batch;
            if (json_body ? !content_type_is(connection, {"application/json"})
                          : !content_type_is(connection, {"application/jsonl", "application/x-ndjson",
                                                          "application/x-jsonlines", "application/jsonlines"}))
                return refuse(s, connection, *call, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE,
                              json_body ? "expected Content-Type: application/json"
                                        : "expected Content-Type: application/jsonl (JSON Lines)");
            call->limit = json_body ? call->config->limits.body_bytes : call->config->limits.batch_bytes;
            const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            // Refuses early on the declared length alone. A chunked body declares none and passes
            // here; for a buffered body the running count below still holds the limit.
            if (length != nullptr && std::strtoull(length, nullptr, 10) > call->limit)
                return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                              "the body is over the limit of " + std::to_string(call->limit) + " bytes");
            // Last of the checks, so that a request refused for its client, rate, type or declared
            // length never opens a spool.
            if (call->route == Route::Batch) {
                try {
                    start_batch(s, *call);
                } catch (const Failure &e) {
                    log_line({{"level", "error"}, {"event", "spool_refused"}, {"reason", e.message}});
                    return refuse(s, connection, *call, MHD_HTTP_SERVICE_UNAVAILABLE,
                                  "the batch's answers cannot be kept; nothing was issued");
                }
            }
        }
        // Nothing is queued yet: MHD_YES lets libmicrohttpd go on to the body.
        return MHD_YES;
    }
    if (call->answered) {
        *upload_data_size = 0; // an answer is queued: the rest is not read
        return MHD_YES;
    }
    if (*upload_data_size != 0 && call->batch) {
        read_batch(*call, upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        // With a limit of 100 and 60 bytes held, a piece of 50 sets too_large. Later pieces are
        // then dropped even if they would fit, since the body would have a hole. The 413 waits for
        // the end of the body.
        if (!call->too_large && call->body.size() + *upload_data_size <= call->limit)
            call->body.append(upload_data, *upload_data_size);
        else
            call->too_large = true;
        *upload_data_size = 0;
        return MHD_YES;
    }
    // The body has ended. A code request can come here twice with the same Call: once to be handed
    // to a worker, and again when its connection resumes.
    switch (call->route) {
    case Route::Health:
        call->answered = true;
        return send(connection, MHD_HTTP_OK, "{\"status\":\"alive\"}", "application/json");
    case Route::Ready: {
        call->answered = true;
        bool key_ok = true;
        // A token is tried with a real sealing whose code is thrown away and not recorded. take()
        // waits while every sealer is lent out. With a key file the key counts as ready untested.
        if (s.token) {
            try {
                Request r{};
                r.kind = Kind::Id4;
                r.id = 1;
                char text[QR_CODE_HEX_LEN];
                auto sealer = s.sealers.take();
                // The inner catch runs while the lease still exists: broken() makes its destructor
                // drop the session instead of returning it to the pool. The outer catch also
                // covers take() failing to open one.
                try {
                    sealer->code(r, text);
                } catch (...) {
                    sealer.broken();
                    throw;
                }
            } catch (...) {
                key_ok = false;
            }
        }
        // Asked even when the key failed, so that the answer reports both.
        const bool audit_ok = s.audit->ready();
        const json j = {{"key", key_ok ? "ready" : "unusable"}, {"audit", audit_ok ? "ready" : "unwritable"}};
        return send(connection, key_ok && audit_ok ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, j.dump(),
                    "application/json");
    }
    case Route::Metrics:
        call->answered = true;
        return send(connection, MHD_HTTP_OK, s.metrics.text(s.audit->commits()), "text/plain; version=0.0.4");
    case Route::OpenApi:
        call->answered = true;
        return send(connection, MHD_HTTP_OK, std::string(kOpenApiJson, kOpenApiJsonSize), "application/json");
    case Route::Codes:
        if (call->too_large)
            return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is over the limit of " + std::to_string(call->limit) + " bytes");
        return answer_code(s, connection, *call);
    case Route::Inspect:
        if (call->too_large)
            return refuse(s, connection, *call, MHD_HTTP_CONTENT_TOO_LARGE,
                          "the body is over the limit of " + std::to_string(call->limit) + " bytes");
        return answer_inspect(s, connection, *call);
    // No too_large check here: while call->batch is set, its pieces go to read_batch and never
    // reach the buffer's count.
    case Route::Batch:
        return answer_batch(s, connection, *call);
    case Route::NotFound:
        break;
    }
    return MHD_NO;
}

void completed(void *cls, MHD_Connection *, void **con_cls, MHD_RequestTerminationCode)
{
    auto *call = static_cast<Call *>(*con_cls);
    // Null when handle() never ran for this request, so nothing was counted.
    if (call == nullptr)
        return;
    --static_cast<Listener *>(cls)->service->in_flight;
    // Also releases the batch, if any, and this request's hold on the configuration. The pointer
    // is then cleared, as handle() takes a non-null one for a request under way.
    delete call;
    *con_cls = nullptr;
}

} // namespace internal
} // namespace talven_service
