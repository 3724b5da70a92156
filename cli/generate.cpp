// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "generate.h"

#include <CLI/CLI.hpp>

#include <memory>

#include <nlohmann/json.hpp>

#include "request.h"
#include "dialect.h"
#include "errors.h"
#include "io.h"
#include "keys.h"
#include "qr_render.h"
#include "renderer.h"
#include "rotation.h"
#include "usage.h"

namespace talven_cli {

namespace {

// An absent option and an option given as '' both come out as an empty view, so a caller that must
// tell them apart has to look at the optional itself. The view borrows the string, which must
// outlive it.
std::string_view text_of(const std::optional<std::string> &o) { return o ? std::string_view(*o) : std::string_view(); }

// The command-line name of a request field.
std::string option_name(Field f)
{
    // The identifier is a positional argument, so messages call it ID, as the help does, and give
    // it no dashes.
    if (f == kId)
        return "ID";
    // The other fields share one table with the JSON output, where names may hold underscores; a_b
    // there becomes --a-b here.
    std::string name = std::string("--") + kFieldNames[f];
    for (char &c : name)
        if (c == '_')
            c = '-';
    return name;
}

// The one way from option texts to a Request: check_request() either fills r or says in p which
// field is at fault and why, and that becomes a usage error naming the option. The caller never
// sees a half-filled request.
Request checked(Kind kind, const Fields &fields, bool raw)
{
    Request r;
    Problem p;
    if (!check_request(kind, fields, raw, r, p))
        throw UsageError{option_name(p.field) + ": " + p.reason};
    return r;
}

// The arguments as --json shows them. `texts` are the access texts as given.
nlohmann::ordered_json arguments_json(const Request &r, const std::string &new_key_file, const Fields &texts,
                                      const std::string &new_key_into)
{
    // The ordered variant keeps keys in the order they are assigned, so the order of the
    // statements below is the order of the output.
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
        // The output says where the new key is, a file or a token, and never the key itself.
        if (new_key_into.empty())
            j["new_key_file"] = new_key_file;
        else
            j["new_key_into"] = new_key_into;
        break;
    case Kind::SetDefaultKey:
        break;
    case Kind::Access:
        j["ident"] = r.ident;
        // The date and time texts are echoed as they were typed, while the identifier and the
        // values below are the parsed numbers.
        for (Field f : {kDatetime1, kDatetime2, kTime1, kTime2})
            j[kFieldNames[f]] = std::string(texts[f]);
        j["value1"] = r.access.value1;
        j["value2"] = r.access.value2;
        j["value3"] = r.access.value3;
        j["value4"] = r.access.value4;
        break;
    }
    return j;
}

// Makes the code and writes it as --format and --output ask.
int generate(const OutputOptions &o, Request &r, const std::string &new_key_file = {}, const Fields &texts = {},
             const std::string &new_key_into = {})
{
    // Every clash between options is refused before the renderer starts, a key is read or a token
    // is changed, so a usage error found here leaves nothing behind. New checks of this sort
    // belong above the call that makes the code.
    const bool image = o.format == CodeFormat::Svg || o.format == CodeFormat::Png;
    if (image && !o.output)
        throw UsageError{std::string("--format ") + (o.format == CodeFormat::Png ? "png" : "svg") +
                         ": needs --output FILE ('-': standard output)"};
    if (o.json && o.format == CodeFormat::Qr)
        throw UsageError{"--json: cannot be combined with --format qr; use text, svg or png"};
    if (image) {
        // An image named for the other format would not open as what its name says.
        const char *const format = o.format == CodeFormat::Png ? "png" : "svg";
        // Only the two image extensions are compared: with --format png, out.svg is refused, while
        // out.img or a name without an extension passes.
        const std::string ext = extension_of(*o.output);
        if ((ext == "png" || ext == "svg") && ext != format)
            throw UsageError{"--output: " + shown(*o.output) + " names a ." + ext + " file, but --format " + format +
                             " writes " + (o.format == CodeFormat::Png ? "PNG" : "SVG") + "; give --format " + ext +
                             " or name it ." + format};
    }
    // Otherwise the image bytes and the JSON line would be mixed in one stream.
    if (image && o.json && o.output == "-")
        throw UsageError{"--json: the image already goes to standard output (--output -)"};
    if (!image && o.image.given())
        throw UsageError{std::string(o.image.given_name()) +
                         ": sets the look of an svg or png image; give --format svg or png"};
    const ImageLook look = o.image.look();
    // Images are drawn by a process of their own, started before the key is
    // read.
    std::unique_ptr<Renderer> renderer = image ? std::make_unique<Renderer>() : nullptr;

    char text[QR_CODE_HEX_LEN];
    std::string fingerprint;
    // With a token as target, the new key is made and stored during this call, together with the
    // code that carries it. Only this branch can fill fingerprint, so an empty one below means
    // that no key was drawn.
    if (!new_key_into.empty()) {
        rotate_into_token(*context_sealer(o.key), new_key_into, "--new-key-into", token_options(o.key), r, text,
                          fingerprint);
    } else {
        context_sealer(o.key)->code(r, text);
    }
    // The length comes from the array, so the code needs no terminating zero. The view points into
    // text and is valid until this function returns.
    const std::string_view code(text, sizeof text);
    // keep() is called below only after commit() has returned. If writing throws first, this
    // object is destroyed without it, so keep() must stay behind the commit on both paths.
    MadeKey made(new_key_into, "--new-key-into", token_options(o.key)); // kept with the code

    std::string line;
    if (o.json) {
        nlohmann::ordered_json j = arguments_json(r, new_key_file, texts, new_key_into);
        if (!fingerprint.empty())
            j["new_key_fingerprint"] = fingerprint;
        j["code"] = std::string(code);
        // The -1 puts the object on a single line. The replace handler puts U+FFFD for bytes that
        // are not valid UTF-8, as a file name may hold; the default handler would throw, after the
        // code has already been made.
        line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } else {
        line = std::string(code) + "\n";
    }
    if (image) {
        // The whole image is in memory and the renderer has finished before the output is opened,
        // so a failed drawing does not touch the target.
        const std::string bytes = renderer->image(code, o.format == CodeFormat::Png ? "png" : "svg", look);
        renderer->finish();
        OutputFile out(*o.output, "--output");
        out.sink().write(bytes);
        out.commit();
        made.keep();
        // The code still goes to standard output beside an image file. With --output - the image
        // is there already, and an added line would spoil it.
        if (!out.is_standard_output())
            standard_output().write(line);
        return kExitOk;
    }
    // Text goes to standard output unless --output names a file; for qr, the code's line comes
    // first and the drawing follows it.
    OutputFile out(o.output.value_or("-"), "--output");
    out.sink().write(line);
    if (o.format == CodeFormat::Qr)
        out.sink().write(qr_terminal(code));
    out.commit();
    made.keep();
    return kExitOk;
}

int run_id(const std::string &id, const OutputOptions &out, Kind kind)
{
    Fields f{};
    f[kId] = id;
    Request r = checked(kind, f, false);
    return generate(out, r);
}

// Shared by id4 and id7. The range is help text only; the limit itself is applied at run time by
// checked(), which is told the kind.
void setup_id(CLI::App &app, std::string &id, OutputOptions &out, const char *range)
{
    app.add_option("ID", id, range)->required()->type_name("");
    setup(app, out);
}

} // namespace

void setup(CLI::App &app, Id4Options &o) { setup_id(app, o.id, o.out, "identifier, 0 to 4294967295 (decimal or 0x...)"); }
int run(const Id4Options &o) { return run_id(o.id, o.out, Kind::Id4); }

void setup(CLI::App &app, Id7Options &o) { setup_id(app, o.id, o.out, "identifier, 0 to 2^56-1 (decimal or 0x...)"); }
int run(const Id7Options &o) { return run_id(o.id, o.out, Kind::Id7); }

void setup(CLI::App &app, LightOptions &o)
{
    // The options stay texts rather than numbers, so the parser converts nothing and checked()
    // judges them with its own messages.
    app.add_option("--mode", o.mode, "1, 2 or 3")->type_name("M");
    app.add_option("--level", o.level, "0, 1 or 2")->type_name("L");
    app.add_option("--value", o.value, "100 to 500 in mode 3 (modes 1 and 2 ignore it)")->type_name("V");
    setup(app, o.out);
}

int run(const LightOptions &o)
{
    Fields f{};
    f[kMode] = text_of(o.mode);
    f[kLevel] = text_of(o.level);
    f[kValue] = text_of(o.value);
    // text_of() makes --value '' look like no --value at all, so it must be refused here, while
    // the two can still be told apart.
    if (o.value && o.value->empty())
        throw UsageError{"--value: expected a number, got ''"};
    Request r = checked(Kind::Light, f, false);
    return generate(o.out, r);
}

void setup(CLI::App &app, SetKeyOptions &o)
{
    CLI::Option *file =
        app.add_option("--new-key-file", o.new_key_file, "the key the code carries: 32 hex digits ('-': standard input)")
            ->type_name("FILE");
    CLI::Option *into = app.add_option("--new-key-into", o.new_key_into,
                                       "draw a new key into a token as this URI names (pkcs11:...;object=...) and "
                                       "make the code that carries it; the key is written nowhere else")
                            ->type_name("URI");
    setup(app, o.out);
    excludes(file, into, "--new-key-file and --new-key-into: give one of them");
    needs(into, o.out.key.key_option,
          "--new-key-into: the current key must be in a token too (--key pkcs11:...)");
}

int run(const SetKeyOptions &o)
{
    if (o.new_key_into) { // with --key, not with --new-key-file (see setup)
        // This request skips checked() and has no key yet; rotate_into_token() receives it by
        // reference and supplies the key.
        Request r{};
        r.kind = Kind::SetKey;
        return generate(o.out, r, {}, {}, *o.new_key_into);
    }
    if (!o.new_key_file)
        throw UsageError{"--new-key-file: missing; expected a file of 32 hex digits"};
    // Standard input can be read to its end only once, so it cannot give both keys.
    if (*o.new_key_file == "-" && o.out.key.key_file == "-")
        throw UsageError{"--key-file and --new-key-file: only one of them can read standard input"};
    Request r;
    r.kind = Kind::SetKey;
    {
        // The inner block ends the life of carried once r has the key, before the code is made and
        // written.
        const Key carried = read_key_file(*o.new_key_file, "--new-key-file");
        r.new_key = carried;
    }
    // The path goes along only so that --json can show it; the key itself is already in r.
    return generate(o.out, r, *o.new_key_file);
}

void setup(CLI::App &app, SetDefaultKeyOptions &o) { setup(app, o.out); }

int run(const SetDefaultKeyOptions &o)
{
    require_default_key();
    Request r = checked(Kind::SetDefaultKey, Fields{}, false);
    return generate(o.out, r);
}

void setup(CLI::App &app, AccessOptions &o)
{
    app.add_option("--ident", o.ident, "32-bit identifier word, 0 to 4294967295")->type_name("N");
    app.add_option("--datetime1", o.datetime1, "first date-time, YYYY-MM-DDThh:mm:ss")->type_name("T");
    app.add_option("--datetime2", o.datetime2, "second date-time, not before the first")->type_name("T");
    app.add_option("--time1", o.time1, "first time of day, hh:mm:ss")->type_name("T");
    app.add_option("--time2", o.time2, "second time of day, hh:mm:ss")->type_name("T");
    // Names count from 1 and the array from 0: --value1 fills values[0] and --value4 fills
    // values[3].
    for (size_t i = 0; i < 4; ++i)
        app.add_option("--value" + std::to_string(i + 1), o.values[i], "0 to 65535 (default 0)")->type_name("N");
    app.add_flag("--raw", o.raw, "hand the four texts to the library unchecked");
    setup(app, o.out);
}

int run(const AccessOptions &o)
{
    Fields f{};
    f[kIdent] = text_of(o.ident);
    f[kDatetime1] = text_of(o.datetime1);
    f[kDatetime2] = text_of(o.datetime2);
    f[kTime1] = text_of(o.time1);
    f[kTime2] = text_of(o.time2);
    for (unsigned i = 0; i < 4; ++i) {
        // This relies on the four value fields following one another in Field: i = 2 reaches the
        // field two after kValue1 and takes --value3.
        f[kValue1 + i] = text_of(o.values[i]);
        // A value left out counts as 0, so an empty one would silently pass for 0 if it were not
        // refused here.
        if (o.values[i] && o.values[i]->empty())
            throw UsageError{"--value" + std::to_string(i + 1) + ": expected a number from 0 to 65535, got ''"};
    }
    Request r = checked(Kind::Access, f, o.raw);
    // f goes along a second time so that --json can show the date and time texts as given. Its
    // views point into o, which outlives the call.
    return generate(o.out, r, {}, f);
}

void setup(CLI::App &app, KeygenOptions &o)
{
    app.add_option("FILE", o.file,
                   "the new key file ('-': standard output), or a key to create in a token "
                   "(pkcs11:token=...;object=...)")
        ->required()
        ->type_name("");
    app.add_option("--import", o.import, "with a token URI: store this key file's key instead of a new one")
        ->type_name("FILE");
    add_module_option(app, o.module);
}

int run(const KeygenOptions &o)
{
    // A plain file takes neither --import nor --pkcs11-module; when both are given, the message
    // names --import.
    if (!is_token_uri(o.file)) {
        if (o.import || o.module)
            throw UsageError{std::string(o.import ? "--import" : "--pkcs11-module") +
                             ": only with a token URI (pkcs11:...)"};
        write_new_key(o.file);
        return kExitOk;
    }
    TokenOptions t;
    t.module = o.module.value_or("");
    if (!o.import) {
        // A null key pointer asks for a new key; the call further down passes the imported key's
        // bytes instead.
        create_token_key(o.file, "FILE", t, nullptr);
        return kExitOk;
    }
    // The file is read before the token is used, so an unreadable key file creates nothing there.
    const Key k = read_key_file(*o.import, "--import");
    create_token_key(o.file, "FILE", t, k.data());
    return kExitOk;
}

} // namespace talven_cli
