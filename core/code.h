// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The library call: a checked request's code under a context, or its plain
// record for sealing elsewhere (a token).
#pragma once

#include "request.h"
#include "talven.h"

namespace talven_core {

// Makes the code of a checked request into `text` (96 characters); the
// library's status.
int make_code(const qr_ctx *ctx, Request &request, char (&text)[QR_CODE_HEX_LEN]);

// The plain record of a checked request, laid out as the library's generators
// lay it out, for sealing elsewhere (a token); the library's status. A record
// of a key change holds its key in clear: the caller wipes it.
int plain_record(Request &request, qr_code &rec);

} // namespace talven_core
