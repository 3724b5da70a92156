// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "dialect.h"

#include <cstring>

#include "request.h"
#include "errors.h"

namespace talven_core {

namespace {

// Input is judged from its bytes: check_utf8 refuses other encodings and workbooks with a message
// on how to export again, and detect_dialect reads the byte order mark, delimiter and line ends
// from the first line. utf8_sequence is the decoder under both check_utf8 and valid_utf8, which
// differ in how they take a character cut off at the end. The remaining functions parse the
// dialect options and bring header names and file extensions to one comparable form. They keep no
// state between calls.
const char *const kExportHint = "export it again as CSV in UTF-8 (\"CSV UTF-8\" in the save dialog of most "
                                "spreadsheet programs) and run again";

} // namespace

std::string workbook_text(const std::string &source, const char *what)
{
    return source + ": the input is " + what + ", not CSV; open it in the spreadsheet program, save it as \"CSV "
                    "UTF-8\" (in the save dialog of most spreadsheet programs) and run again with that file";
}

namespace {

// The explicit length lets a prefix contain zero bytes, as the UTF-32 marks do.
bool starts_with(std::string_view s, const char *prefix, size_t n)
{
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

} // namespace

// `i` must be below s.size(). The lead byte gives the length and the top bits, and each later byte
// adds six: E2 82 AC goes 0x2, 0x82, 0x20AC.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t *code_point)
{
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    if (c < 0x80) {
        if (code_point != nullptr)
            *code_point = c;
        return 1;
    }
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
        // The second byte alone settles the special cases: after E0 a value below A0 would be
        // overlong, and after ED one above 9F would be a surrogate. F0 and F4 are narrowed
        // likewise, for overlong forms and for the U+10FFFF limit.
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    for (size_t k = 1; k < n; ++k) {
        // Bytes are checked in order, so a wrong byte before the end gives 0 and not SIZE_MAX: E2
        // 82 at the end is cut, E2 41 is invalid.
        if (i + k >= s.size())
            return SIZE_MAX;
        const auto d = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (d < lo || d > hi) : (d & 0xC0) != 0x80)
            return 0;
        cp = cp << 6 | (d & 0x3Fu);
    }
    if (code_point != nullptr)
        *code_point = cp;
    return n;
}

bool valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        // Here the text is complete, so a sequence cut at the end counts as invalid, unlike in
        // check_utf8.
        const size_t n = utf8_sequence(s, i);
        if (n == 0 || n == SIZE_MAX)
            return false;
        i += n;
    }
    return true;
}

void check_utf8(std::string_view head, const std::string &source, uint32_t first_line)
{
    const char *encoding = nullptr;
    // The UTF-32 little-endian mark begins with the UTF-16 one, so it has to be tested first.
    // Without a mark, a zero byte beside a nonzero one in the first two tells the byte order:
    // "k\0" is little-endian.
    if (starts_with(head, "\xFF\xFE\0\0", 4))
        encoding = "UTF-32 (little-endian)";
    else if (starts_with(head, "\0\0\xFE\xFF", 4))
        encoding = "UTF-32 (big-endian)";
    else if (starts_with(head, "\xFF\xFE", 2))
        encoding = "UTF-16 (little-endian)";
    else if (starts_with(head, "\xFE\xFF", 2))
        encoding = "UTF-16 (big-endian)";
    else if (head.size() >= 2 && head[0] != '\0' && head[1] == '\0')
        encoding = "UTF-16 (little-endian)";
    else if (head.size() >= 2 && head[0] == '\0' && head[1] != '\0')
        encoding = "UTF-16 (big-endian)";
    if (encoding != nullptr && first_line == 1)
        throw UsageError{source + ": the input is " + encoding + ", not UTF-8; " + kExportHint};
    const char *workbook = nullptr;
    // These four bytes are valid UTF-8, so the scan below would not stop at them.
    if (starts_with(head, "PK\x03\x04", 4))
        workbook = "a workbook (.xlsx or .ods: a zip file)";
    else if (starts_with(head, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        workbook = "a workbook (.xls)";
    if (workbook != nullptr && first_line == 1)
        throw UsageError{workbook_text(source, workbook)};
    uint32_t line = first_line;
    for (size_t i = 0; i < head.size();) {
        if (head[i] == '\n')
            ++line;
        const size_t n = utf8_sequence(head, i);
        // Only a character cut at the end of `head` gives this, and the rest of it may follow in
        // the input.
        if (n == SIZE_MAX)
            break;
        if (n == 0)
            throw UsageError{source + ":" + std::to_string(line) +
                             ": not UTF-8 (perhaps Windows-1252 or ISO-8859-1, which spreadsheet programs write "
                             "as plain \"CSV\"); " +
                             kExportHint};
        i += n;
    }
}

// Example: "a,b";c;d ending in CR LF counts no commas and two semicolons, since the quoted comma
// is skipped, so the delimiter is a semicolon and crlf is true.
Dialect detect_dialect(std::string_view head, std::optional<char> delimiter)
{
    Dialect d;
    if (starts_with(head, "\xEF\xBB\xBF", 3)) {
        d.bom = true;
        head.remove_prefix(3);
    }
    size_t counts[3] = {0, 0, 0};
    const char candidates[3] = {',', ';', '\t'};
    bool quoted = false;
    size_t i = 0;
    for (; i < head.size(); ++i) {
        const char c = head[i];
        // A doubled quote inside a quoted cell flips this twice and leaves it unchanged. A line
        // feed within quotes does not end the first line.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '\n')
            break;
        else if (!quoted)
            for (int k = 0; k < 3; ++k)
                counts[k] += c == candidates[k];
    }
    // Without a line feed outside quotes `i` reaches the end and crlf stays false; `i > 0` guards
    // the look back when the text starts with one.
    d.crlf = i < head.size() && i > 0 && head[i - 1] == '\r';
    if (delimiter) {
        d.delimiter = *delimiter;
    } else {
        // Only a strictly larger count wins, so ties go to the earlier candidate: comma, then
        // semicolon, then tab.
        int best = 0;
        for (int k = 1; k < 3; ++k)
            if (counts[k] > counts[best])
                best = k;
        d.delimiter = candidates[best];
    }
    return d;
}

char parse_delimiter(const std::string &option, const std::string &value)
{
    if (value == "," || value == "comma")
        return ',';
    if (value == ";" || value == "semicolon")
        return ';';
    if (value == "\t" || value == "tab" || value == "\\t")
        return '\t';
    throw UsageError{option + ": expected comma, semicolon or tab (or the character itself), got " + shown(value)};
}

Dialect parse_output_dialect(const std::string &option, const std::string &value, Dialect base)
{
    size_t start = 0;
    // With `<=` an empty list or a trailing comma yields an empty word, which is refused. After
    // the last word `start` is size + 1, which ends the loop. Of conflicting words the later one
    // wins: "lf,crlf" gives CR LF.
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string::npos)
            end = value.size();
        const std::string word = value.substr(start, end - start);
        if (word == "comma")
            base.delimiter = ',';
        else if (word == "semicolon")
            base.delimiter = ';';
        else if (word == "tab")
            base.delimiter = '\t';
        else if (word == "lf")
            base.crlf = false;
        else if (word == "crlf")
            base.crlf = true;
        else if (word == "bom")
            base.bom = true;
        else if (word == "no-bom")
            base.bom = false;
        else
            throw UsageError{option + ": expected a list of comma, semicolon or tab; lf or crlf; bom or no-bom "
                                      "(such as semicolon,crlf,bom), got " +
                             shown(word)};
        start = end + 1;
    }
    return base;
}

std::string column_key(std::string_view name)
{
    const size_t first = name.find_first_not_of(" \t");
    // A name of blanks only becomes the empty key; past this point a non-blank character exists,
    // so find_last_not_of finds one.
    if (first == std::string_view::npos)
        return {};
    name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
    std::string key(name);
    for (char &c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

std::string extension_of(const std::string &path)
{
    // The directory part is cut off first so that a dot in it does not count: "dir.d/file" has no
    // extension.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot alone marks no extension: ".csv" gives "", while "a.tar.GZ" gives "gz".
    if (dot == std::string::npos || dot == 0)
        return {};
    return column_key(name.substr(dot + 1));
}

} // namespace talven_core
