// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The generator commands (id4, id7, light, setkey, setdefaultkey, access) and
// keygen.
#include <CLI/CLI.hpp>

#include <cstring>
#include <nlohmann/json.hpp>

#include "checks.h"
#include "commands.h"
#include "common.h"
#include "io.h"
#include "qr_render.h"

namespace talven_cli {

namespace {

// The command-line name of a request field.
std::string option_name(Field f)
{
    if (f == kId)
        return "ID";
    std::string name = std::string("--") + kFieldNames[f];
    for (char &c : name)
        if (c == '_')
            c = '-';
    return name;
}

Request checked(Kind kind, const Fields &fields, bool raw)
{
    Request r;
    Problem p;
    if (!check_request(kind, fields, raw, r, p))
        throw UsageError{option_name(p.field) + ": " + p.reason};
    return r;
}

nlohmann::ordered_json arguments_json(const Request &r, const Args &a)
{
    nlohmann::ordered_json j;
    j["kind"] = kind_name(r.kind);
    switch (r.kind) {
    case Kind::Id4:
    case Kind::Id7:
        j["id"] = r.id;
        break;
    case Kind::Light:
        j["mode"] = r.mode;
        j["level"] = r.level;
        j["value"] = r.value;
        break;
    case Kind::SetKey:
        if (a.new_key_into.empty())
            j["new_key_file"] = a.new_key_file;
        else
            j["new_key_into"] = a.new_key_into;
        break;
    case Kind::SetDefaultKey:
        break;
    case Kind::Access:
        j["ident"] = r.ident;
        j["datetime1"] = a.datetime1;
        j["datetime2"] = a.datetime2;
        j["time1"] = a.time1;
        j["time2"] = a.time2;
        j["value1"] = r.access.value1;
        j["value2"] = r.access.value2;
        j["value3"] = r.access.value3;
        j["value4"] = r.access.value4;
        break;
    }
    return j;
}

// Makes the code and writes it as --format and --output ask.
int generate(Args &a, Request &r)
{
    const std::string format = a.format.empty() ? "text" : a.format;
    const bool image = format == "svg" || format == "png";
    if (format != "text" && format != "qr" && !image)
        throw UsageError{"--format: expected text, qr, svg or png, got " + shown(format)};
    if (image && a.output.empty())
        throw UsageError{"--format " + format + ": needs --output FILE ('-': standard output)"};
    if (a.json && format == "qr")
        throw UsageError{"--json: cannot be combined with --format qr; use text, svg or png"};
    if (image && a.json && a.output == "-")
        throw UsageError{"--json: the image already goes to standard output (--output -)"};

    char text[QR_CODE_HEX_LEN];
    std::string fingerprint;
    if (!a.new_key_into.empty()) {
        rotate_into_token(*a.key.sealer(), a.new_key_into, "--new-key-into", a.key.token_options(), r, text,
                          fingerprint);
    } else {
        try {
            a.key.sealer()->code(r, text);
        } catch (...) {
            wipe(r.new_key, sizeof r.new_key);
            throw;
        }
        wipe(r.new_key, sizeof r.new_key);
    }
    const std::string_view code(text, sizeof text);

    std::string line;
    if (a.json) {
        nlohmann::ordered_json j = arguments_json(r, a);
        j["code"] = std::string(code);
        line = j.dump() + "\n";
    } else {
        line = std::string(code) + "\n";
    }
    if (image) {
        const std::string bytes = format == "png" ? qr_png(code) : qr_svg(code);
        OutputFile out(a.output, "--output");
        out.sink().write(bytes);
        out.commit();
        if (!out.is_standard_output())
            standard_output().write(line);
        return kExitOk;
    }
    OutputFile out(a.output.empty() ? "-" : a.output, "--output");
    out.sink().write(line);
    if (format == "qr")
        out.sink().write(qr_terminal(code));
    out.commit();
    return kExitOk;
}

int run_id(Args &a, Kind kind)
{
    Fields f{};
    f[kId] = a.positional;
    Request r = checked(kind, f, false);
    return generate(a, r);
}

} // namespace

int run_id4(Args &a) { return run_id(a, Kind::Id4); }
int run_id7(Args &a) { return run_id(a, Kind::Id7); }

int run_light(Args &a)
{
    Fields f{};
    f[kMode] = a.mode;
    f[kLevel] = a.level;
    f[kValue] = a.value;
    if (a.given("--value") && a.value.empty())
        throw UsageError{"--value: expected a number, got ''"};
    Request r = checked(Kind::Light, f, false);
    return generate(a, r);
}

int run_setkey(Args &a)
{
    if (a.given("--new-key-into")) {
        if (a.given("--new-key-file"))
            throw UsageError{"--new-key-file and --new-key-into: give one of them"};
        if (!a.key.token())
            throw UsageError{"--new-key-into: the current key must be in a token too (--key pkcs11:...)"};
        Request r{};
        r.kind = Kind::SetKey;
        return generate(a, r);
    }
    if (!a.given("--new-key-file"))
        throw UsageError{"--new-key-file: missing; expected a file of 32 hex digits"};
    if (a.new_key_file == "-" && a.key.reads_standard_input())
        throw UsageError{"--key-file and --new-key-file: only one of them can read standard input"};
    const Key carried = read_key_file(a.new_key_file, "--new-key-file");
    Request r;
    r.kind = Kind::SetKey;
    std::memcpy(r.new_key, carried.data(), sizeof r.new_key);
    return generate(a, r);
}

int run_setdefaultkey(Args &a)
{
    Request r = checked(Kind::SetDefaultKey, Fields{}, false);
    return generate(a, r);
}

int run_access(Args &a)
{
    Fields f{};
    f[kIdent] = a.ident;
    f[kDatetime1] = a.datetime1;
    f[kDatetime2] = a.datetime2;
    f[kTime1] = a.time1;
    f[kTime2] = a.time2;
    for (unsigned i = 0; i < 4; ++i) {
        f[kValue1 + i] = a.values[i];
        if (a.given(("--value" + std::to_string(i + 1)).c_str()) && a.values[i].empty())
            throw UsageError{"--value" + std::to_string(i + 1) + ": expected a number from 0 to 65535, got ''"};
    }
    Request r = checked(Kind::Access, f, a.raw);
    return generate(a, r);
}

int run_keygen(Args &a)
{
    if (!is_token_uri(a.positional)) {
        if (a.given("--import") || a.given("--pkcs11-module"))
            throw UsageError{std::string(a.given("--import") ? "--import" : "--pkcs11-module") +
                             ": only with a token URI (pkcs11:...)"};
        write_new_key(a.positional);
        return kExitOk;
    }
    if (!a.given("--import")) {
        create_token_key(a.positional, "FILE", a.key.token_options(), nullptr);
        return kExitOk;
    }
    Key k = read_key_file(a.import_file, "--import");
    try {
        create_token_key(a.positional, "FILE", a.key.token_options(), k.data());
    } catch (...) {
        wipe(k.data(), k.size());
        throw;
    }
    wipe(k.data(), k.size());
    return kExitOk;
}

} // namespace talven_cli
