// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// What spreadsheet programs write: the encoding of an input, the dialect of a
// CSV file (its delimiter, a byte order mark, its line ends), how header names
// are matched, and which file names the companion writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talven_core {

struct Dialect {
    char delimiter = ',';
    bool bom = false;  // a UTF-8 byte order mark before the header
    bool crlf = false; // lines end in CR LF
    std::string_view line_end() const { return crlf ? std::string_view("\r\n", 2) : std::string_view("\n", 1); }
};

// The companion's one reading of UTF-8. The length of the valid sequence at
// s[i], and its code point in `code_point` when given: 0 when it is not valid
// (a stray byte, an overlong form, a surrogate, above U+10FFFF), SIZE_MAX
// when `s` ends inside it.
size_t utf8_sequence(std::string_view s, size_t i, uint32_t *code_point = nullptr);
// Whether the whole of `s` is valid UTF-8 (what a JSON string may hold).
bool valid_utf8(std::string_view s);

// Refuses (UsageError) input that is not UTF-8, naming the encoding it seems
// to be in, the line of the first fault and how to export UTF-8 instead.
// `head` may be the start of the input only (or one line of it, the line
// `first_line`): a character cut at its end is not a fault.
void check_utf8(std::string_view head, const std::string &source, uint32_t first_line = 1);

// The one line that names a workbook given as input (`what`: "a workbook
// (.xlsx ...)") and says how to save it as CSV; no workbook is read.
std::string workbook_text(const std::string &source, const char *what);

// The dialect of CSV text from its first line. The delimiter is the most
// frequent of comma, semicolon and tab outside quotes (a comma when none
// occurs), unless `delimiter` is given.
Dialect detect_dialect(std::string_view head, std::optional<char> delimiter = std::nullopt);

// --delimiter: "," ";" "tab" (or a tab character), "comma", "semicolon".
char parse_delimiter(const std::string &option, const std::string &value);
// --output-dialect: a comma-separated list of comma|semicolon|tab, lf|crlf
// and bom|no-bom; what the list leaves out stays as in `base`.
Dialect parse_output_dialect(const std::string &option, const std::string &value, Dialect base);

// The form of a header name that columns are matched by: without surrounding
// blanks, ASCII letters in lower case.
std::string column_key(std::string_view name);

// The extension of a file name's last component, lower case, without the dot
// ("" when it has none).
std::string extension_of(const std::string &path);

} // namespace talven_core
