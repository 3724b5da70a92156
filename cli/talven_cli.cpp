// talven: command-line companion of libtalven. Makes every kind of code, shows it
// as text, as a QR code in the terminal or as an SVG or PNG file, and inspects a
// code by decrypting it with a given key. Uses only the public header.
#include <png.h>
#include <qrencode.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "talven.h"

namespace {

// Runs one command per call: main finds it in the commands() table, parse_options checks the
// arguments against that command's option list, and a cmd_ function does the work. The generating
// commands validate their input, build a Context from the context key, let the library fill a text
// buffer and hand it to emit, which prints it or draws it through QrImage. cmd_inspect goes the
// other way, decrypting a code and checking its layout. Errors travel as exceptions: main turns
// UsageError into exit status 2 and Failure into 1.
constexpr int kExitFailure = 1; // the request could not be served
constexpr int kExitUsage = 2;   // the command line is wrong

struct UsageError {
    std::string message;
};
struct Failure {
    std::string message;
};

// ---- command line ----------------------------------------------------------

struct Options {
    // Words that are not options, in the order given; each command decides how many it accepts.
    std::vector<std::string> positional;
    // Keyed by the full name with its dashes, such as "--format". A repeated option keeps its last
    // value.
    std::map<std::string, std::string> values;
    // Kept apart from values because it takes none; parse_options accepts it for every command.
    bool default_key = false;
    bool help = false;
};

// Options that take a value; every other option is a flag.
const char *const kValueOptions[] = {
    "--key-file", "--new-key-file", "--format", "--output", "--mode", "--value", "--level",
    "--ident", "--datetime1", "--datetime2", "--time1", "--time2",
    "--value1", "--value2", "--value3", "--value4",
};

// An option must pass this test and also be in the command's own list, so a new one needs an entry
// in both places.
bool takes_value(const std::string &name)
{
    for (const char *o : kValueOptions)
        if (name == o)
            return true;
    return false;
}

// Starts at `first`, after the command name. Only the names are checked here; the values are
// judged by the command that uses them.
Options parse_options(int argc, char **argv, int first, const std::vector<std::string> &allowed)
{
    Options o;
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            // Parsing goes on, so a wrong option after --help is still reported instead of the
            // help.
            o.help = true;
        } else if (a == "--default-key") {
            o.default_key = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string value;
            // Only the first '=' splits: "--output=a=b.png" gives the value "a=b.png".
            const auto eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
            }
            bool known = false;
            for (const auto &name : allowed)
                known = known || name == a;
            if (!known || !takes_value(a))
                throw UsageError{"unknown option " + a};
            if (eq == std::string::npos) {
                if (i + 1 >= argc)
                    throw UsageError{a + " needs a value"};
                // The next word is taken whatever it looks like, so "-" can name standard input.
                value = argv[++i];
            }
            o.values[a] = value;
        } else {
            // Anything without two leading dashes lands here, even "-5", which parse_number then
            // refuses.
            o.positional.push_back(a);
        }
    }
    return o;
}

// An unsigned number, decimal or 0x-hexadecimal, no larger than `max`.
uint64_t parse_number(const std::string &name, const std::string &text, uint64_t max,
                      const std::string &accepted)
{
    // strtoull would turn "-1" into a huge number instead of failing, and would read an empty text
    // as 0 with nothing left over, so both are refused first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        throw UsageError{name + " must be " + accepted + ", got '" + text + "'"};
    // strtoull signals overflow only through errno and never resets it, so an old error would
    // otherwise be taken for a new one.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // `end` must have reached the terminator: "12a" stops at the 'a' and is refused, while "0x1F"
    // is read whole as 31.
    if (errno != 0 || *end != '\0' || v > max)
        throw UsageError{name + " must be " + accepted + ", got '" + text + "'"};
    return v;
}

// Tests presence only; an empty value, as in "--mode=", is passed on for the caller to judge.
std::string required(const Options &o, const std::string &name)
{
    const auto it = o.values.find(name);
    if (it == o.values.end())
        throw UsageError{"missing " + name};
    return it->second;
}

// ---- keys --------------------------------------------------------------------

using Key = std::array<uint8_t, 16>;

// 32 hex digits from a file ('-' is standard input); white space is ignored.
Key read_key(const std::string &what, const std::string &path)
{
    FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        throw Failure{what + ": cannot open '" + path + "': " + std::strerror(errno)};
    std::string digits;
    int c;
    // Stops soon after 64 characters other than white space, so a huge or endless input is not
    // read to its end; more than 32 is refused anyway.
    while ((c = std::fgetc(f)) != EOF && digits.size() <= 64)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            digits += static_cast<char>(c);
    if (f != stdin)
        std::fclose(f);
    Key key{};
    // The exact count is tested first, because the loop indexes up to digits[31].
    bool ok = digits.size() == 32;
    for (size_t i = 0; ok && i < 16; ++i) {
        char pair[3] = {digits[2 * i], digits[2 * i + 1], 0};
        char *end = nullptr;
        // The digits are tested one by one because strtoul alone would accept a pair such as "+5"
        // or " 5". The casts matter as isxdigit is undefined for negative values.
        ok = std::isxdigit(static_cast<unsigned char>(pair[0])) &&
             std::isxdigit(static_cast<unsigned char>(pair[1]));
        key[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
    }
    if (!ok)
        throw Failure{what + ": '" + path + "' must hold exactly 32 hex digits"};
    return key;
}

Key context_key(const Options &o)
{
    const bool from_file = o.values.count("--key-file") != 0;
    // The two are equal when both sources are given or neither is, so this one test covers both
    // mistakes.
    if (from_file == o.default_key)
        throw UsageError{"give the context key with exactly one of --key-file FILE or --default-key"};
    if (o.default_key) {
        Key k;
        std::memcpy(k.data(), qr_default_key, k.size());
        return k;
    }
    return read_key("--key-file", o.values.at("--key-file"));
}

// Owns a library context from construction to the end of the scope, so a command that throws still
// releases it. It cannot be copied, since two owners would delete the same context.
struct Context {
    explicit Context(const Key &key) : ctx(qr_new_ctx(key.data()))
    {
        if (ctx == nullptr)
            throw Failure{"out of memory"};
    }
    ~Context() { qr_delete_ctx(ctx); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    qr_ctx *ctx;
};

// ---- output ------------------------------------------------------------------

struct QrImage {
    // Version 0 lets libqrencode pick the smallest symbol that fits. A 96-character code needs 41
    // modules a side, so size() is 49 with the quiet zone.
    explicit QrImage(const std::string &text)
        : code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1))
    {
        if (code == nullptr)
            throw Failure{std::string("QR encoding failed: ") + std::strerror(errno)};
    }
    ~QrImage() { QRcode_free(code); }
    QrImage(const QrImage &) = delete;
    QrImage &operator=(const QrImage &) = delete;

    static constexpr int kQuiet = 4; // light modules around the symbol
    int size() const { return code->width + 2 * kQuiet; }
    // Coordinates start at the outer corner of the quiet zone: (4, 4) is the first module of the
    // symbol, and everything outside the symbol counts as light.
    bool dark(int x, int y) const
    {
        x -= kQuiet;
        y -= kQuiet;
        if (x < 0 || y < 0 || x >= code->width || y >= code->width)
            return false;
        // Only the lowest bit holds the colour; libqrencode uses the others to mark what kind of
        // module it is.
        return (code->data[y * code->width + x] & 1) != 0;
    }
    QRcode *code;
};

// Two module rows per line with half blocks; light modules are drawn, so the
// symbol reads on a dark terminal background.
void print_terminal_qr(const QrImage &qr)
{
    const int n = qr.size();
    // n is odd, since a symbol's width is odd and the margin adds 8. The last line therefore has
    // no lower row and draws only its top half.
    for (int y = 0; y < n; y += 2) {
        std::string line;
        for (int x = 0; x < n; ++x) {
            const bool top = !qr.dark(x, y);
            // Beyond the last row this is false, which leaves the lower half undrawn.
            const bool bottom = y + 1 < n ? !qr.dark(x, y + 1) : false;
            line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        std::puts(line.c_str());
    }
}

// Replaces an existing file at the path. Dark modules become unit squares of a single path over a
// white background.
void write_svg(const QrImage &qr, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw Failure{"--output: cannot create '" + path + "': " + std::strerror(errno)};
    const int n = qr.size();
    // The viewBox is in modules and the size in pixels: for n = 49 the image is 392 pixels wide
    // and path coordinates run from 0 to 48.
    std::fprintf(f,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 %d %d\" width=\"%d\" "
                 "height=\"%d\" shape-rendering=\"crispEdges\">\n"
                 "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n<path fill=\"#000\" d=\"",
                 n, n, 8 * n, 8 * n, n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (qr.dark(x, y))
                std::fprintf(f, "M%d %dh1v1h-1z", x, y);
    std::fputs("\"/>\n</svg>\n", f);
    // Buffered data may reach the disk only now, so a full disk can first show in this result.
    if (std::fclose(f) != 0)
        throw Failure{"--output: cannot write '" + path + "'"};
}

void write_png(const QrImage &qr, const std::string &path)
{
    constexpr int kScale = 8;
    const int n = qr.size() * kScale;
    std::vector<uint8_t> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            pixels[static_cast<size_t>(y * n + x)] = qr.dark(x / kScale, y / kScale) ? 0 : 255;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(n);
    image.height = static_cast<png_uint_32>(n);
    image.format = PNG_FORMAT_GRAY;
    // The row stride of 0 tells libpng that the rows lie next to each other without padding.
    if (png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) == 0)
        throw Failure{"--output: cannot write '" + path + "': " + image.message};
}

// The reference to an array fixes the buffer size at compile time, so a command cannot pass a
// shorter one.
void emit(const Options &o, const char (&text)[QR_CODE_HEX_LEN])
{
    // The length is given because the buffer has room for the digits alone, with no terminating
    // zero to rely on.
    const std::string code(text, QR_CODE_HEX_LEN);
    const auto fmt = o.values.count("--format") ? o.values.at("--format") : std::string("text");
    const auto out = o.values.find("--output");
    if (fmt == "text") {
        std::puts(code.c_str());
    } else if (fmt == "qr") {
        std::puts(code.c_str());
        print_terminal_qr(QrImage(code));
    } else if (fmt == "svg" || fmt == "png") {
        if (out == o.values.end())
            throw UsageError{"--format " + fmt + " needs --output FILE"};
        QrImage qr(code);
        fmt == "svg" ? write_svg(qr, out->second) : write_png(qr, out->second);
        // Printed only after the file is written, so a failed image leaves standard output empty.
        std::puts(code.c_str());
    } else {
        throw UsageError{"--format must be text, qr, svg or png, got '" + fmt + "'"};
    }
}

// Turns a library status into an exception and returns only on QR_OK, so callers may use the text
// buffer right after it. `what` names the command in the message.
void check_status(int status, const std::string &what)
{
    if (status == QR_OK)
        return;
    if (status == QR_ERR_CRYPT)
        throw Failure{what + ": sealing failed"};
    throw Failure{what + ": arguments rejected (status " + std::to_string(status) + ")"};
}

// ---- commands ----------------------------------------------------------------

const std::vector<std::string> kKeyOutput = {"--key-file", "--format", "--output"};

// Takes `base` by value, so the shared kKeyOutput list stays as it is while each command gets its
// own extended copy.
std::vector<std::string> with(std::vector<std::string> base, std::initializer_list<const char *> more)
{
    for (const char *m : more)
        base.emplace_back(m);
    return base;
}

int cmd_id(const Options &o, bool seven)
{
    if (o.positional.size() != 1)
        throw UsageError{std::string(seven ? "id7" : "id4") + " takes exactly one identifier"};
    // The key is read before the identifier is parsed, so a key problem is the one reported when
    // both are wrong.
    Context c(context_key(o));
    char text[QR_CODE_HEX_LEN];
    int status;
    if (seven)
        status = qr_GenId7(c.ctx, parse_number("ID", o.positional[0], 0x00FFFFFFFFFFFFFFull,
                                               "a number from 0 to 72057594037927935 (56 bits)"),
                           text);
    else
        status = qr_GenId4(c.ctx,
                           static_cast<uint32_t>(parse_number("ID", o.positional[0], 0xFFFFFFFFull,
                                                              "a number from 0 to 4294967295")),
                           text);
    check_status(status, seven ? "id7" : "id4");
    emit(o, text);
    return 0;
}

int cmd_light(const Options &o)
{
    // The limit of 255 only protects the later cast to uint8_t. The real range is tested below:
    // 300 fails here and 4 fails there, both with a message naming 1, 2 or 3.
    const auto mode = parse_number("--mode", required(o, "--mode"), 255, "1, 2 or 3");
    const auto level = parse_number("--level", required(o, "--level"), 255, "0, 1 or 2");
    // Stays 0 when --value is not given, which only mode 3 refuses.
    uint64_t value = 0;
    if (o.values.count("--value"))
        value = parse_number("--value", o.values.at("--value"), 65535, "from 100 to 500 (mode 3)");
    if (mode < 1 || mode > 3)
        throw UsageError{"--mode must be 1, 2 or 3, got " + std::to_string(mode)};
    if (mode == 3 && !o.values.count("--value"))
        throw UsageError{"mode 3 needs --value from 100 to 500"};
    if (mode == 3 && (value < 100 || value > 500))
        throw UsageError{"--value must be from 100 to 500 in mode 3, got " + std::to_string(value)};
    if (level > 2)
        throw UsageError{"--level must be 0, 1 or 2, got " + std::to_string(level)};
    // Reached only once the numbers are valid, so a wrong mode or level is reported without
    // touching the key file.
    Context c(context_key(o));
    char text[QR_CODE_HEX_LEN];
    check_status(qr_GenLightConf(c.ctx, static_cast<uint8_t>(mode), static_cast<uint16_t>(value),
                                 static_cast<uint8_t>(level), text),
                 "light");
    emit(o, text);
    return 0;
}

// Serves two commands. With `default_carried` the library supplies the key to carry; otherwise it
// comes from --new-key-file. The context key is separate and is needed either way.
int cmd_setkey(const Options &o, bool default_carried)
{
    if (!o.positional.empty())
        throw UsageError{"unexpected argument '" + o.positional[0] + "'"};
    Key carried{};
    if (!default_carried)
        carried = read_key("--new-key-file", required(o, "--new-key-file"));
    // Standard input can supply only one key. at() cannot throw for --new-key-file, as required()
    // has already found it.
    if (!default_carried && o.values.count("--key-file") && o.values.at("--key-file") == "-" &&
        o.values.at("--new-key-file") == "-")
        throw UsageError{"--key-file and --new-key-file cannot both read standard input"};
    Context c(context_key(o));
    char text[QR_CODE_HEX_LEN];
    const int status = default_carried ? qr_GenSetDefaultAesKey(c.ctx, text)
                                       : qr_GenSetAesKey(c.ctx, carried.data(), text);
    carried.fill(0);
    check_status(status, default_carried ? "setdefaultkey" : "setkey");
    emit(o, text);
    return 0;
}

void copy_field(char *field, size_t size, const std::string &name, const std::string &text)
{
    // One byte is kept for the terminating zero, so a text as long as the field itself is already
    // too long.
    if (text.size() >= size)
        throw UsageError{name + " is longer than " + std::to_string(size - 1) + " characters"};
    // Clears the whole field first, which terminates the text and leaves no stray bytes behind it.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
}

int cmd_access(const Options &o)
{
    if (!o.positional.empty())
        throw UsageError{"unexpected argument '" + o.positional[0] + "'"};
    const auto ident = static_cast<uint32_t>(
        parse_number("--ident", required(o, "--ident"), 0xFFFFFFFFull, "a number from 0 to 4294967295"));
    // Starts at zero, which is the value sent for each --valueN not given.
    qr_useracc user{};
    copy_field(user.datetime1, sizeof user.datetime1, "--datetime1", required(o, "--datetime1"));
    copy_field(user.datetime2, sizeof user.datetime2, "--datetime2", required(o, "--datetime2"));
    copy_field(user.time1, sizeof user.time1, "--time1", required(o, "--time1"));
    copy_field(user.time2, sizeof user.time2, "--time2", required(o, "--time2"));
    // Lets the loop pair each option with its member by number: --value1 goes to values[0].
    uint16_t *values[] = {&user.value1, &user.value2, &user.value3, &user.value4};
    for (int i = 0; i < 4; ++i) {
        const std::string name = "--value" + std::to_string(i + 1);
        if (o.values.count(name))
            *values[i] = static_cast<uint16_t>(
                parse_number(name, o.values.at(name), 65535, "a number from 0 to 65535"));
    }

    // Find the field that does not parse: a failed conversion leaves the
    // config bytes of every earlier field written and the later ones untouched.
    qr_useracc probe = user;
    qr_configacc config;
    // 0xEE marks bytes not yet written. It works because the bytes tested below are the last of
    // each field, which hold zero once converted.
    std::memset(&config, 0xEE, sizeof config);
    if (qr_useracc_to_configacc(&probe, &config) != QR_OK) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&config);
        // The first mark still standing names the culprit: if byte 7 is overwritten but byte 15 is
        // still 0xEE, --datetime1 was converted and --datetime2 was not. With the first three
        // written, only --time2 is left.
        const char *field = bytes[7] == 0xEE ? "--datetime1 (expected YYYY-MM-DDThh:mm:ss)"
                            : bytes[15] == 0xEE ? "--datetime2 (expected YYYY-MM-DDThh:mm:ss)"
                            : bytes[19] == 0xEE ? "--time1 (expected hh:mm:ss)"
                                                : "--time2 (expected hh:mm:ss)";
        throw UsageError{std::string("cannot parse ") + field};
    }

    Context c(context_key(o));
    char text[QR_CODE_HEX_LEN];
    check_status(qr_GenAccess(c.ctx, ident, &user, text), "access");
    emit(o, text);
    return 0;
}

// ---- inspect -------------------------------------------------------------------

const char *type_name(int type)
{
    switch (type) {
    case QR_TYPE_SETKEY: return "key change";
    case QR_TYPE_LIGHT: return "light configuration";
    case QR_TYPE_ID4: return "4-byte identifier";
    case QR_TYPE_ID7: return "7-byte identifier";
    case QR_TYPE_ACCESS: return "access";
    default: return "unknown";
    }
}

// Low byte first: F4 01 is 0x01F4, or 500.
unsigned le16(const uint8_t *p) { return static_cast<unsigned>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p)
{
    // Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24
    // would not fit in a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string hex_bytes(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        // The space goes before each byte but the first, so no trimming is needed. b holds at most
        // a space, two digits and the terminator.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// "second minute hour 0" -> "hh:mm:ss"
std::string time_text(const uint8_t *t)
{
    char b[16];
    // The bytes are stored seconds first: 30, 15, 8 gives "08:15:30". Values are printed
    // unchecked, so a wrong key can show an hour of 200.
    std::snprintf(b, sizeof b, "%02u:%02u:%02u", t[2], t[1], t[0]);
    return b;
}
// "day month year(2) second minute hour 0" -> "YYYY-MM-DDThh:mm:ss"
std::string datetime_text(const uint8_t *d)
{
    char b[32];
    // The year is two bytes, low one first: 5, 3, EA, 07 gives "2026-03-05T". The time starts at
    // byte 4.
    std::snprintf(b, sizeof b, "%04u-%02u-%02uT", le16(d + 2), d[1], d[0]);
    return b + time_text(d + 4);
}

// Decrypts the code, prints its fields and collects each broken layout rule. Returns 0 only when
// none is broken, so scripts can test a code by the exit status.
int cmd_inspect(const Options &o)
{
    // The exact length is checked first, because the loop below takes two characters for every
    // sealed byte.
    if (o.positional.size() != 1 || o.positional[0].size() != QR_CODE_HEX_LEN)
        throw UsageError{"inspect takes one code of 96 hex characters"};
    uint8_t sealed[QR_CODE_LEN];
    for (size_t i = 0; i < QR_CODE_LEN; ++i) {
        const std::string pair = o.positional[0].substr(2 * i, 2);
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
            !std::isxdigit(static_cast<unsigned char>(pair[1])))
            throw UsageError{"the code holds a character that is not a hex digit"};
        sealed[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16));
    }
    // Kept in a variable because it is used twice, for the context and for the decryption key.
    const Key key = context_key(o);
    Context c(key);
    // CBC mixes this into the first block only: another start value would garble bytes 0 to 15,
    // which hold the magic, ident, type and length.
    uint8_t iv[16] = {};
    uint8_t r[QR_CODE_LEN];
    if (aes_setkey_dec(c.ctx, key.data(), 128) != 0 ||
        aes_crypt_cbc(c.ctx, QR_AES_DECRYPT, QR_CODE_LEN, iv, sealed, r) != 0)
        throw Failure{"decryption failed"};

    // Problems are gathered instead of thrown, so one run shows all fields and every failed check.
    std::vector<std::string> problems;
    // Both ends are included and count from the start of the record. Only the first wrong byte is
    // reported: a 07 at 30 gives "bytes 26-47 must be zero (byte 30 is 07)".
    auto expect_zero = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            if (r[i] != 0) {
                problems.push_back("bytes " + std::to_string(from) + "-" + std::to_string(to) +
                                   " must be zero (byte " + std::to_string(i) + " is " +
                                   hex_bytes(&r[i], 1) + ")");
                return;
            }
    };
    auto expect = [&](bool ok, const std::string &what) {
        if (!ok)
            problems.push_back(what);
    };

    // The raw bytes come first, before any interpretation, so they are shown even for an unknown
    // type.
    std::printf("record   %s\n", hex_bytes(r, 16).c_str());
    std::printf("         %s\n", hex_bytes(r + 16, 16).c_str());
    std::printf("         %s\n", hex_bytes(r + 32, 16).c_str());
    std::printf("magic    %s\n", hex_bytes(r, 4).c_str());
    // A wrong magic does not stop the output; the type byte is still used to choose a layout
    // below.
    expect(std::memcmp(r, QR_MAGIC, 4) == 0, "magic is not \"PRSQ\" (wrong key, or not a code)");
    std::printf("ident    0x%08" PRIX32 " (%" PRIu32 ")\n", le32(r + 4), le32(r + 4));
    std::printf("type     %u (%s)\n", r[8], type_name(r[8]));
    std::printf("len      %u\n", r[9]);
    // The data starts at byte 10, so d[i] is r[10 + i]. The expect_zero calls use record offsets,
    // not data offsets.
    const uint8_t *d = r + 10;
    switch (r[8]) {
    case QR_TYPE_SETKEY:
        std::printf("key      %s\n", hex_bytes(d, 16).c_str());
        expect(le32(r + 4) == QR_FILL_KEY, "ident must be A5 A5 A5 A5");
        expect(r[9] == 16, "len must be 16");
        // The key fills bytes 10 to 25, and the rest is padding.
        expect_zero(26, 47);
        break;
    case QR_TYPE_LIGHT:
        std::printf("mode     %u\nlevel    %u\nvalue    %u\n", d[0], d[1], le16(d + 2));
        expect(le32(r + 4) == QR_FILL_LIGHT, "ident must be 5A 5A 5A 5A");
        expect(r[9] == 0, "len must be 0");
        expect(d[0] >= 1 && d[0] <= 3, "mode must be 1, 2 or 3");
        expect(d[1] <= 2, "level must be 0, 1 or 2");
        // The value belongs to mode 3 alone, so in other modes even a value within 100 to 500 is a
        // failure.
        expect(d[0] == 3 ? le16(d + 2) >= 100 && le16(d + 2) <= 500 : le16(d + 2) == 0,
               "value must be 100-500 in mode 3 and 0 otherwise");
        expect_zero(14, 47);
        break;
    case QR_TYPE_ID4:
        // This type has no data of its own: the identifier is the ident word, so zeros must start
        // at byte 10.
        std::printf("id       %" PRIu32 "\n", le32(r + 4));
        expect(r[9] == 0, "len must be 0");
        expect_zero(10, 47);
        break;
    case QR_TYPE_ID7: {
        uint64_t id = 0;
        // Runs from the last byte down because the lowest is stored first: 01 02 followed by zeros
        // gives 0x0201, or 513.
        for (int i = 6; i >= 0; --i)
            id = id << 8 | d[i];
        std::printf("id       %" PRIu64 " (0x%014" PRIX64 ")\n", id, id);
        expect(r[9] == 7, "len must be 7");
        // The ident word carries the low four bytes of the same identifier, so the two copies must
        // agree.
        expect(std::memcmp(r + 4, d, 4) == 0, "ident must repeat data bytes 0-3");
        expect_zero(17, 47);
        break;
    }
    case QR_TYPE_ACCESS:
        std::printf("datetime1 %s\ndatetime2 %s\ntime1    %s\ntime2    %s\n",
                    datetime_text(d).c_str(), datetime_text(d + 8).c_str(),
                    time_text(d + 16).c_str(), time_text(d + 20).c_str());
        // The four values follow the times, which take 8 + 8 + 4 + 4 = 24 bytes. The data ends at
        // record byte 41.
        std::printf("value1   %u\nvalue2   %u\nvalue3   %u\nvalue4   %u\n", le16(d + 24),
                    le16(d + 26), le16(d + 28), le16(d + 30));
        expect(r[9] == 0, "len must be 0");
        expect(d[7] == 0 && d[15] == 0 && d[19] == 0 && d[23] == 0,
               "the reserved byte of every time must be zero");
        expect_zero(42, 47);
        break;
    default:
        // Without a known layout nothing after the header can be checked, so the type itself is
        // the problem reported.
        problems.push_back("unknown type " + std::to_string(r[8]));
    }
    for (const auto &p : problems)
        std::printf("check    FAILED: %s\n", p.c_str());
    if (problems.empty())
        std::puts("check    ok");
    return problems.empty() ? 0 : kExitFailure;
}

// ---- help ----------------------------------------------------------------------

const char *const kKeyHelp =
    "  --key-file FILE  the context key: 32 hex digits in FILE ('-': standard input)\n"
    "  --default-key    use this build's default key as the context key\n";
const char *const kOutputHelp =
    "  --format F       text (default), qr (text and a QR code in the terminal),\n"
    "                   svg or png (a QR code image, written to --output FILE)\n"
    "  --output FILE    where svg and png go\n";

// One row of the command table, used by main to find the command, by parse_options for its options
// and by the help functions for their text.
struct Command {
    const char *name;
    const char *synopsis;
    const char *help;
    // The options with a value that this command accepts. --help and --default-key are not listed,
    // as parse_options handles them itself.
    std::vector<std::string> options;
    // Affects the help text only; whether --format and --output are accepted depends on `options`.
    bool generator;
};

const std::vector<Command> &commands()
{
    // Built on the first call, which comes from main, when kKeyOutput is already initialised. It
    // is never changed afterwards, so pointers to its entries stay valid.
    static const std::vector<Command> all = {
        {"id4", "id4 ID", "4-byte identifier code; ID from 0 to 4294967295 (decimal or 0x...)\n",
         kKeyOutput, true},
        {"id7", "id7 ID", "7-byte identifier code; ID from 0 to 2^56-1 (decimal or 0x...)\n",
         kKeyOutput, true},
        {"light", "light --mode M --level L [--value V]",
         "light configuration code\n  --mode M         1, 2 or 3\n  --level L        0, 1 or 2\n"
         "  --value V        100 to 500, mode 3 only (ignored otherwise)\n",
         with(kKeyOutput, {"--mode", "--level", "--value"}), true},
        {"setkey", "setkey --new-key-file FILE",
         "key-change code carrying the key in FILE (32 hex digits; '-': standard input)\n",
         with(kKeyOutput, {"--new-key-file"}), true},
        {"setdefaultkey", "setdefaultkey", "key-change code carrying this build's default key\n",
         kKeyOutput, true},
        {"access", "access --ident N --datetime1 T --datetime2 T --time1 T --time2 T [--value1..4 N]",
         "access code\n  --ident N        32-bit identifier word\n"
         "  --datetime1 T, --datetime2 T   YYYY-MM-DDThh:mm:ss\n"
         "  --time1 T, --time2 T           hh:mm:ss\n"
         "  --value1 N .. --value4 N       0 to 65535 (default 0)\n",
         with(kKeyOutput, {"--ident", "--datetime1", "--datetime2", "--time1", "--time2", "--value1",
                           "--value2", "--value3", "--value4"}),
         true},
        {"inspect", "inspect CODE",
         "decrypt a 96-character code with the context key and print its fields and checks;\n"
         "exits 1 when a layout check fails (most often: the wrong key)\n",
         {"--key-file"}, false},
    };
    return all;
}

// Adds the key options for every command, and the output options only for those that generate a
// code.
void print_help(FILE *f, const Command &c)
{
    std::fprintf(f, "usage: talven %s (--key-file FILE | --default-key)%s\n\n%s%s%s", c.synopsis,
                 c.generator ? " [--format F] [--output FILE]" : "", c.help, kKeyHelp,
                 c.generator ? kOutputHelp : "");
}

void print_overview(FILE *f)
{
    std::fputs("usage: talven COMMAND [options]     (talven COMMAND --help for more)\n\ncommands:\n", f);
    for (const auto &c : commands())
        std::fprintf(f, "  %s\n", c.synopsis);
    std::fputs("\nKeys are read from a file or standard input, never from the command line.\n", f);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        // Help that was asked for goes to standard output with status 0; a missing command is an
        // error, so the same text goes to standard error with status 2.
        print_overview(argc < 2 ? stderr : stdout);
        return argc < 2 ? kExitUsage : 0;
    }
    const std::string name = argv[1];
    const Command *cmd = nullptr;
    for (const auto &c : commands())
        if (name == c.name)
            cmd = &c;
    if (cmd == nullptr) {
        std::fprintf(stderr, "talven: unknown command '%s' (try talven --help)\n", name.c_str());
        return kExitUsage;
    }
    try {
        const Options o = parse_options(argc, argv, 2, cmd->options);
        // Tested before the command runs, so "talven light --help" works without --mode, --level
        // or a key.
        if (o.help) {
            print_help(stdout, *cmd);
            return 0;
        }
        if (name == "id4") return cmd_id(o, false);
        if (name == "id7") return cmd_id(o, true);
        if (name == "light") return cmd_light(o);
        if (name == "setkey") return cmd_setkey(o, false);
        if (name == "setdefaultkey") return cmd_setkey(o, true);
        if (name == "access") return cmd_access(o);
        // Only inspect is left here. A new table entry needs its own line above, or it would run
        // as inspect.
        return cmd_inspect(o);
    } catch (const UsageError &e) {
        // Both kinds of error go to standard error with the command name; only the exit status
        // tells them apart.
        std::fprintf(stderr, "talven %s: %s\n", name.c_str(), e.message.c_str());
        return kExitUsage;
    } catch (const Failure &e) {
        std::fprintf(stderr, "talven %s: %s\n", name.c_str(), e.message.c_str());
        return kExitFailure;
    }
}
