// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "code.h"

#include "qr_layout.h"

namespace talven_core {

// Turns one checked request into either finished code text, through the library's generators, or
// an unsealed record, through the layout routines. Both functions switch on the request's kind and
// hand back the called routine's status, so a new kind needs a case in each.
int make_code(const qr_ctx *ctx, Request &r, char (&text)[QR_CODE_HEX_LEN])
{
    switch (r.kind) {
    case Kind::Id4: return qr_GenId4(ctx, static_cast<uint32_t>(r.id), text);
    case Kind::Id7: return qr_GenId7(ctx, r.id, text);
    case Kind::Light: return qr_GenLightConf(ctx, r.mode, r.value, r.level, text);
    case Kind::SetKey: return qr_GenSetAesKey(ctx, r.new_key.data(), text);
    case Kind::SetDefaultKey: return qr_GenSetDefaultAesKey(ctx, text);
    case Kind::Access: return qr_GenAccess(ctx, r.ident, &r.access, text);
    }
    // Reached only when `kind` holds none of the values above, since each case returns.
    return QR_ERR_PARAM;
}

int plain_record(Request &r, qr_code &rec)
{
    namespace layout = talven::layout;
    const layout::Formats formats{DATETIMEFORMAT, TIMEFORMAT};
    switch (r.kind) {
    case Kind::Id4: return layout::id4(static_cast<uint32_t>(r.id), rec);
    case Kind::Id7: return layout::id7(r.id, rec);
    case Kind::Light: return layout::light(r.mode, r.value, r.level, rec);
    case Kind::SetKey: return layout::setkey(r.new_key.data(), rec);
    // Laid out as an ordinary key change whose new key is qr_default_key; `new_key` is not read.
    case Kind::SetDefaultKey: return layout::setkey(qr_default_key, rec);
    case Kind::Access: return layout::access(r.ident, &r.access, formats, rec);
    }
    return QR_ERR_PARAM;
}

} // namespace talven_core
