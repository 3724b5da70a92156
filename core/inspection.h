// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A code inspected as a device does: its decrypted record read and checked by
// the device decoder, and the fields and verdict as one JSON object, the same
// for the companion's inspect --json and the service's /v1/inspect. What the
// record carries stays in types that wipe themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "request.h"
#include "secret.h"
#include "talven.h"
#include "talven_device.h"

namespace talven_core {

// What the device makes of a code. The record and what is read from it (a
// carried key among it) are secrets: they wipe themselves however the
// inspection ends.
struct Inspection {
    SecretArray<uint8_t, TALVEN_DEV_CODE_LEN> record;
    SecretArray<talven_dev_code, 1> parsed;
    SecretArray<uint8_t, TALVEN_DEV_KEY_LEN> carried;
    int reason = TALVEN_DEV_OK;
    std::string why; // the reason in words, when the check failed

    const uint8_t *r() const { return record.data(); }
    const talven_dev_code &code() const { return parsed[0]; }
    bool ok() const { return reason == TALVEN_DEV_OK; }
    const KindInfo *kind() const { return kind_of_record(code().type); }
    // The fields are read only from a record of a known type whose magic is
    // right; the record type and length bytes are shown as they are.
    bool fields() const { return kind() != nullptr && reason != TALVEN_DEV_ERR_MAGIC; }
    unsigned type() const { return record[offsetof(qr_code, type)]; }
    unsigned len() const { return record[offsetof(qr_code, len)]; }

    // Reads the decrypted record as a device does (its fields, then its
    // calendar), and says why when a rule is broken.
    void check();
};

// Bytes in hex, upper case, with a separator between bytes; held as a secret
// (record bytes), its room reserved up front so that it never grows.
SecretString hex_bytes(const uint8_t *p, size_t n, const char *separator = " ");

// A carried key as shown: its fingerprint, or with `clear` its hex.
SecretString carried_key(const Inspection &v, bool clear, const char *separator);

// `n` bytes of the record from `from`, in hex. The bytes of a carried key
// show as ".." unless it is shown in clear.
SecretString record_hex(const Inspection &v, bool clear, size_t from, size_t n, const char *separator);

// The kind, every field, the verdict and the reason as one compact JSON
// object and a newline, written into `out`; a carried key as its fingerprint
// unless `clear_keys`.
void inspection_json(const Inspection &v, bool clear_keys, SecretBytes &out);

} // namespace talven_core
