// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "options.h"

#include <CLI/CLI.hpp>

#include <cstring>

#include "errors.h"
#include "keys.h"
#include "qr_render.h"
#include "request.h"
#include "sealer.h"
#include "token.h"
#include "usage.h"

namespace talven_cli {

// Builds the option groups that commands share and turns what was given into keys, images and
// sealers. The setup functions bind options to the caller's structs and attach checks that may
// rewrite an option's text before CLI11 converts it. Rules between options are registered with
// needs() and excludes(). After parsing, token_key() confirms that a key source exists and says
// which kind it is; context_key() and context_sealer() both go through it before they dereference
// an optional.
CLI::Option *checked(CLI::Option *option, Parse parse)
{
    // No description: the help shows the option's own words.
    return option->transform(CLI::Validator(std::move(parse), ""));
}

std::string expected_got(const std::string &expected, const std::string &text)
{
    return "expected " + expected + ", got " + shown(text);
}

// The returned check outlives this call, so it holds its bounds and wording by value.
Parse number_in(uint64_t least, uint64_t most, std::string expected)
{
    return [least, most, expected = std::move(expected)](std::string &text) -> std::string {
        uint64_t n = 0;
        // parse_number() is handed only the upper bound, so the lower one is tested here. With 1
        // to 64, "0" parses but is refused because 0 < 1.
        if (!parse_number(text, most, n) || n < least)
            return expected_got(expected, text);
        // Rewritten in decimal for CLI11's own conversion: "0x10" is stored as "16".
        text = std::to_string(n);
        return {};
    };
}

CLI::Option *add_module_option(CLI::App &app, std::optional<std::string> &module)
{
    return app.add_option("--pkcs11-module", module, "the PKCS#11 module when the URI names none")
        ->type_name("FILE");
}

// CLI11 keeps references to the fields of `o`, so `o` must stay in place until parsing is over.
void setup(CLI::App &app, KeyOptions &o)
{
    CLI::Option *file =
        app.add_option("-k,--key-file", o.key_file, "the context key: 32 hex digits in FILE ('-': standard input)")
            ->type_name("FILE");
    CLI::Option *deflt = app.add_flag("--default-key", o.default_key, "use this build's default key as the context key");
    o.key_option = checked(app.add_option("--key", o.key_uri,
                                          "the context key in a PKCS#11 token: pkcs11:token=...;object=...?pin-source=FILE")
                               ->type_name("URI"),
                           [](std::string &text) -> std::string {
                               // An empty result accepts the text and leaves it unchanged.
                               return is_token_uri(text) ? ""
                                                         : "expected a PKCS#11 URI (pkcs11:...); a key file goes to "
                                                           "--key-file";
                           });
    // Each excludes() covers one pair, so three sources take three rules. They refuse two sources
    // together but not the absence of all three, which token_key() catches with the same wording.
    const std::string one = "--key-file FILE, --key pkcs11:... or --default-key: give exactly one of them";
    excludes(file, deflt, one);
    excludes(file, o.key_option, one);
    excludes(deflt, o.key_option, one);
    needs(add_module_option(app, o.module), o.key_option, "--pkcs11-module: only with --key pkcs11:...");
    app.add_flag("-v,--verbose", o.verbose, "report how a token key is used");
}

bool token_key(const KeyOptions &o)
{
    // Two of them, a URI that is none, and --pkcs11-module without --key are
    // refused where the options are declared.
    if (!o.key_file && !o.default_key && !o.key_uri)
        throw UsageError{"--key-file FILE, --key pkcs11:... or --default-key: give exactly one of them"};
    return o.key_uri.has_value();
}

TokenOptions token_options(const KeyOptions &o, size_t chunk)
{
    TokenOptions t;
    t.module = o.module.value_or("");
    t.verbose = o.verbose;
    t.chunk = chunk;
    return t;
}

std::unique_ptr<Sealer> context_sealer(const KeyOptions &o, size_t chunk)
{
    // token_key() runs first: it throws when no source was given, and its true result is what
    // makes *o.key_uri valid.
    if (token_key(o))
        return token_sealer(*o.key_uri, "--key", token_options(o, chunk));
    return file_sealer(context_key(o));
}

Key context_key(const KeyOptions &o)
{
    // Once this has returned false, either default_key is set or key_file has a value, so the
    // dereference at the end is sound.
    if (token_key(o))
        throw UsageError{"--key: this command needs the key itself, not a key in a token"};
    if (o.default_key) {
        require_default_key();
        Key k;
        // The length comes from the Key, so qr_default_key must hold at least k.size() bytes.
        std::memcpy(k.data(), qr_default_key, k.size());
        return k;
    }
    return read_key_file(*o.key_file, "--key-file");
}

void setup(CLI::App &app, ImageOptions &o, const std::string &module_px, const std::string &quiet_zone)
{
    // The help spells out 1 to 64 while the check and its message use kMaxModulePx; a new limit
    // has to change both.
    o.module_px_option = checked(
        app.add_option("--module-px", o.module_px, module_px + "pixels per module, 1 to 64 (default 8)")->type_name("N"),
        number_in(1, ImageLook::kMaxModulePx, "a number from 1 to " + std::to_string(ImageLook::kMaxModulePx)));
    o.quiet_zone_option = checked(
        app.add_option("--quiet-zone", o.quiet_zone, quiet_zone + "light border in modules, 0 to 32 (default 4)")
            ->type_name("N"),
        number_in(0, ImageLook::kMaxQuiet,
                  "a number from 0 to " + std::to_string(ImageLook::kMaxQuiet) +
                      " (modules; 4 is what readers are promised)"));
}

ImageLook ImageOptions::look() const
{
    ImageLook look;
    // An option that was not given keeps ImageLook's own default. A given 0 for the quiet zone is
    // a value, not an absence, and replaces the default.
    look.module_px = module_px.value_or(look.module_px);
    look.quiet = quiet_zone.value_or(look.quiet);
    return look;
}

void setup(CLI::App &app, OutputOptions &o)
{
    setup(app, o.key);
    // one_of() swaps the name for its enumerator's number, which CLI11 then converts: "png"
    // becomes "3". Only names match, so typing "3" is refused.
    checked(app.add_option("--format", o.format,
                           "text (default), qr (the text and a QR code in the terminal), svg or png (a QR code image)")
                ->type_name("FORMAT"),
            one_of<CodeFormat>({{"text", CodeFormat::Text},
                                {"qr", CodeFormat::Qr},
                                {"svg", CodeFormat::Svg},
                                {"png", CodeFormat::Png}},
                               "text, qr, svg or png"));
    app.add_option("-o,--output", o.output,
                   "where the result goes ('-', the default: standard output; svg and png need it)")
        ->type_name("FILE");
    app.add_flag("--json", o.json, "one JSON object: the kind, the arguments and the code");
    setup(app, o.image, "svg and png: ", "svg and png: the ");
}

} // namespace talven_cli
