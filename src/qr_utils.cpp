// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The text form of a record and the access-record conversion.
#include "qr_frame.h"

extern "C" {

void qr_code_to_hex(const qr_code *in, char *out)
{
    talven::hex::write(reinterpret_cast<const unsigned char *>(in), out);
}

int qr_useracc_to_configacc(qr_useracc *user, qr_configacc *config)
{
    return talven::layout::configacc(user, config, talven::current_formats());
}

} // extern "C"
