// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Options that several commands share, each group declared once with its
// checks: where the context key comes from (key), the look of QR images
// (image), and where and how a generated code goes (output). A value is
// checked and turned into its type where its option is declared, so a
// handler reads typed values only.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "secret.h"

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace talven_core {
class Sealer;       // sealer.h
struct TokenOptions; // token.h
struct ImageLook;   // qr_render.h
} // namespace talven_core

namespace talven_cli {

// The commands stand on the companion's core (core/): its names are theirs.
using namespace talven_core;

// ---- checks at the declaration -----------------------------------------------

// Turns an option's text into the text its type reads ("tab" into a tab, "png"
// into the enumerator's number); returns what is wrong ("expected ..., got
// '...'"), or nothing when the value is good.
using Parse = std::function<std::string(std::string &)>;
// Adds `parse` to `option`; a value it refuses is the one-line message
// "--option: what is wrong" (see usage.h).
CLI::Option *checked(CLI::Option *option, Parse parse);

// "expected EXPECTED, got 'TEXT'".
std::string expected_got(const std::string &expected, const std::string &text);

// One of `names`, stored as its enumerator; `expected` lists the names for
// the message ("csv or jsonl").
template <class E> Parse one_of(std::initializer_list<std::pair<const char *, E>> names, std::string expected)
{
    std::vector<std::pair<std::string, E>> table(names.begin(), names.end());
    return [table = std::move(table), expected = std::move(expected)](std::string &text) -> std::string {
        for (const auto &[name, value] : table)
            if (text == name) {
                text = std::to_string(static_cast<int>(value));
                return {};
            }
        return expected_got(expected, text);
    };
}
// A whole number from `least` to `most` (decimal or 0x...); `expected` says
// so in the message ("a number from 1 to 64").
Parse number_in(uint64_t least, uint64_t most, std::string expected);

// ---- the key group ---------------------------------------------------------------

struct KeyOptions {
    std::optional<std::string> key_file; // --key-file FILE, "-": standard input
    bool default_key = false;            // --default-key
    std::optional<std::string> key_uri; // --key pkcs11:...: a key in a token
    std::optional<std::string> module;  // --pkcs11-module FILE
    bool verbose = false;               // --verbose: how a token key is used
    CLI::Option *key_option = nullptr;  // --key, for options that need it
};
// --key-file, --default-key and --key exclude each other; --pkcs11-module
// needs --key.
void setup(CLI::App &app, KeyOptions &o);

// --pkcs11-module, as every command that reaches a token declares it.
CLI::Option *add_module_option(CLI::App &app, std::optional<std::string> &module);

// The context key: exactly one of --key-file and --default-key.
Key context_key(const KeyOptions &o);

// Whether the context key is in a token; checks that one of --key-file, --key
// and --default-key was given.
bool token_key(const KeyOptions &o);
TokenOptions token_options(const KeyOptions &o, size_t chunk = 0);
// What makes the codes: the key file's (or default) key in memory, or the
// token key. `chunk`: see TokenOptions.
std::unique_ptr<Sealer> context_sealer(const KeyOptions &o, size_t chunk = 0);

// ---- the image group -------------------------------------------------------------

struct ImageOptions {
    std::optional<int> module_px, quiet_zone; // checked: 1 to 64, 0 to 32
    CLI::Option *module_px_option = nullptr, *quiet_zone_option = nullptr;

    bool given() const { return module_px || quiet_zone; }
    // The option given first of the two, for messages.
    const char *given_name() const { return module_px ? "--module-px" : "--quiet-zone"; }
    ImageLook look() const;
};
// `module_px` and `quiet_zone` begin the descriptions: "svg and png: " and
// "svg and png: the ", or "the images' " twice.
void setup(CLI::App &app, ImageOptions &o, const std::string &module_px, const std::string &quiet_zone);

// ---- the output of one code ----------------------------------------------------

enum class CodeFormat { Text, Qr, Svg, Png };

struct OutputOptions {
    KeyOptions key;
    CodeFormat format = CodeFormat::Text;
    std::optional<std::string> output; // "-": standard output
    bool json = false;
    ImageOptions image; // svg and png
};
void setup(CLI::App &app, OutputOptions &o);

} // namespace talven_cli
