-- SPDX-License-Identifier: Apache-2.0
-- Copyright 2026 The libtalven authors
-- wrk: POST /v1/codes, one id4 request per call, keep-alive; the bearer token
-- comes from the environment (TALVEN_BENCH_TOKEN), never from the command line.
wrk.method = "POST"
wrk.path = "/v1/codes"
wrk.body = '{"kind": "id4", "id": 305419896}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TALVEN_BENCH_TOKEN")
