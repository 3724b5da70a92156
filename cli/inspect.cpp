// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// inspect: decrypts a code with the context key and checks it with the device
// decoder, as a device would; prints the record, its fields and the verdict.
#include "inspect.h"

#include <CLI/CLI.hpp>
#include <mbedtls/aes.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "request.h"
#include "errors.h"
#include "io.h"
#include "keys.h"
#include "inspection.h"
#include "sealer.h"
#include "secret.h"
#include "text_forms.h"
#include "talven.h"
#include "talven_device.h"
#include "token.h"

namespace talven_cli {

namespace {

// The code's text: the argument, or standard input for "-" (white space around
// it ignored, at most 4 KiB read).
std::string code_text(const std::string &arg)
{
    if (arg != "-") {
        // One line ending, as a copied line may carry.
        std::string_view t = arg;
        // The line feed must go first, since it is last in a CRLF pair. Just one ending is
        // removed: after "ab\n\n" one line feed stays and is treated as part of the code.
        if (!t.empty() && t.back() == '\n')
            t.remove_suffix(1);
        if (!t.empty() && t.back() == '\r')
            t.remove_suffix(1);
        return std::string(t);
    }
    std::string text = read_all("-", "CODE", 4096);
    const auto begin = text.find_first_not_of(" \t\r\n");
    // Input of white space alone becomes an empty text, which is left to sealed_bytes() to judge.
    if (begin == std::string::npos)
        return {};
    // end is the index of the last character kept, hence the + 1: for "  ab\n", begin is 2, end is
    // 3 and the length is 2.
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Ties the mbed TLS context to a scope, so that the expanded key is freed on every way out once it
// is set up. It cannot be copied, as two objects would then free the same context.
struct AesDecrypt {
    mbedtls_aes_context aes;
    explicit AesDecrypt(const Key &key)
    {
        mbedtls_aes_init(&aes);
        if (mbedtls_aes_setkey_dec(&aes, key.data(), 128) != 0)
            throw Failure{"cannot set up the decryption key"};
    }
    ~AesDecrypt() { mbedtls_aes_free(&aes); }
    AesDecrypt(const AesDecrypt &) = delete;
    AesDecrypt &operator=(const AesDecrypt &) = delete;
};

} // namespace

void setup(CLI::App &app, InspectOptions &o)
{
    app.add_option("CODE", o.code, "96 hex digits ('-': read from standard input)")->required()->type_name("");
    setup(app, o.key);
    app.add_flag("--json", o.json, "one JSON object: the kind, every field, the verdict and the reason");
    app.add_flag("--clear-keys", o.clear_keys,
                 "show a carried key (setkey) as it is; by default only its fingerprint, sha256:XXXXXXXX");
}

namespace {

// The 48 bytes of the code's text, or a usage error that says what is wrong
// with the text.
void sealed_bytes(const std::string &text, uint8_t (&sealed)[TALVEN_DEV_CODE_LEN])
{
    const int form = talven_dev_text_to_bytes(text.data(), text.size(), sealed);
    if (form == TALVEN_DEV_ERR_TEXT_LENGTH)
        throw UsageError{"CODE: expected 96 hex digits, found " + std::to_string(text.size()) + " characters"};
    if (form != TALVEN_DEV_OK) {
        // Finds the first character that is not a hex digit and counts it from 1: a g at index 5
        // is reported as character 6. The cast is needed because isxdigit() is undefined for
        // negative char values.
        size_t at = 0;
        while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])))
            ++at;
        throw UsageError{"CODE: expected 96 hex digits, character " + std::to_string(at + 1) +
                         " is not a hex digit"};
    }
}

// Decrypts with the context key (in memory, or block by block in a token) and
// checks the record as a device does.
void read_code(const InspectOptions &a, const uint8_t (&sealed)[TALVEN_DEV_CODE_LEN], Inspection &v)
{
    // The record is decrypted straight into v, so check() must come after the decryption,
    // whichever branch did it.
    uint8_t *const r = v.record.data();
    // Both branches run the same talven_dev_decrypt() and differ only in the block function and
    // its context. With a token, the blocks go through the token's decrypter and no key is read
    // here.
    if (token_key(a.key)) {
        const std::unique_ptr<BlockDecrypter> token = token_decrypter(*a.key.key_uri, "--key", token_options(a.key));
        if (talven_dev_decrypt(BlockDecrypter::call, token.get(), sealed, r) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    } else {
        const Key key = context_key(a.key);
        AesDecrypt aes(key);
        if (talven_dev_decrypt(talven_dev_mbedtls_block, &aes.aes, sealed, r) != TALVEN_DEV_OK)
            throw Failure{"decryption failed"};
    }
    v.check();
}

// Builds the whole report in memory. It may hold a key in clear, so both the line buffer and the
// result are of the secret types rather than plain strings.
void write_text(const Inspection &v, bool clear_keys, SecretBytes &out)
{
    const talven_dev_code &code = v.code();
    const uint8_t *const r = v.r();
    SecretArray<char, 128> line;
    auto add = [&](const char *format, auto... values) {
        // snprintf() returns the length it wanted, not what it stored. A result of 200 is cut to
        // the 127 characters that fit before the zero, and a negative one, an error, adds nothing.
        const int n = std::snprintf(line.data(), line.size(), format, values...);
        out.append(line.data(), std::min(static_cast<size_t>(n < 0 ? 0 : n), line.size() - 1));
    };
    // The 48 bytes are shown as three rows of 16, from offsets 0, 16 and 32. They go through
    // record_hex() with clear_keys because a key-change record contains the key.
    add("record   %s\n", record_hex(v, clear_keys, 0, 16, " ").str().c_str());
    add("         %s\n", record_hex(v, clear_keys, 16, 16, " ").str().c_str());
    add("         %s\n", record_hex(v, clear_keys, 32, 16, " ").str().c_str());
    add("magic    %s\n", hex_bytes(r, 4).str().c_str());
    add("ident    0x%08" PRIX32 " (%" PRIu32 ")\n", code.ident, code.ident);
    // A type that matches no kind gives a null pointer and is printed as unknown, so the header
    // lines appear for a broken record too.
    const KindInfo *type_kind = kind_of_record(v.type());
    add("type     %u (%s)\n", v.type(), type_kind != nullptr ? type_kind->record_noun : "unknown");
    add("len      %u\n", v.len());
    // The decoded fields are shown only when the inspection says it has them; the lines above do
    // not depend on that.
    if (v.fields()) {
        switch (code.type) {
        case TALVEN_DEV_TYPE_SETKEY:
            // A carried key is shown, even as a fingerprint, only if the record passed every
            // check.
            if (v.ok())
                add("key      %s\n", carried_key(v, clear_keys, " ").str().c_str());
            break;
        case TALVEN_DEV_TYPE_LIGHT:
            add("mode     %u\nlevel    %u\nvalue    %u\n", static_cast<unsigned>(code.light.mode),
                static_cast<unsigned>(code.light.level), static_cast<unsigned>(code.light.value));
            break;
        case TALVEN_DEV_TYPE_ID4:
            add("id       %" PRIu64 "\n", code.id);
            break;
        case TALVEN_DEV_TYPE_ID7:
            // The 14 hex digits are the full 7 bytes: an id of 255 prints as 255
            // (0x000000000000FF).
            add("id       %" PRIu64 " (0x%014" PRIX64 ")\n", code.id, code.id);
            break;
        case TALVEN_DEV_TYPE_ACCESS:
            add("datetime1 %s\ndatetime2 %s\n", datetime_text(code.access.datetime1).c_str(),
                datetime_text(code.access.datetime2).c_str());
            add("time1    %s\ntime2    %s\n", time_text(code.access.time1).c_str(),
                time_text(code.access.time2).c_str());
            for (int i = 0; i < 4; ++i)
                add("value%d   %u\n", i + 1, static_cast<unsigned>(code.access.value[i]));
            break;
        }
    }
    out.append(v.ok() ? std::string("check    ok\n") : "check    FAILED: " + v.why + "\n");
}

} // namespace

int run(const InspectOptions &a)
{
    // Refused before anything is read, since the first reader would leave nothing for the second.
    if (a.code == "-" && a.key.key_file == "-")
        throw UsageError{"--key-file and CODE: only one of them can read standard input"};
    uint8_t sealed[TALVEN_DEV_CODE_LEN];
    // The text is checked before the key is read or a token opened, so a mistyped code is reported
    // without either.
    sealed_bytes(code_text(a.code), sealed);
    Inspection v;
    read_code(a, sealed, v);
    // Nothing is printed until the report is complete, so a failure while it is being made leaves
    // standard output empty.
    SecretBytes out;
    if (a.json)
        inspection_json(v, a.clear_keys, out);
    else
        write_text(v, a.clear_keys, out);
    standard_output().write(out.data(), out.size());
    // Brings a write error out here as an exception, ahead of the warning.
    standard_output().flush();
    // Once the work is done: a failure stays the one line it is.
    if (a.code != "-")
        std::fprintf(stderr, "talven inspect: warning: a code on the command line can be read by other users of "
                             "this machine (process list, shell history); give it on standard input: "
                             "talven inspect -\n");
    // A record that breaks a rule is still printed in full, but the exit status is that of failed
    // work, so a script can rely on the status alone.
    return v.ok() ? kExitOk : kExitFailed;
}

} // namespace talven_cli
