// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The key length constant and the default key of this build.
#include "talven.h"
#include "talven_default_key.h" // generated at configure time from the deployment's key

extern "C" {

// Defined with the header's extern "C" declaration in view: a namespace-scope
// const would otherwise have internal linkage.
const int QR_AES_KEY_LEN = 16;

uint8_t qr_default_key[16] = {TALVEN_DEFAULT_KEY_BYTES};

} // extern "C"
