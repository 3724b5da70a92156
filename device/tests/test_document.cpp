// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// Every hex example of the wire-format document (at least 8 bytes, in a code
// span or a code block) is the whole or a byte-aligned part of a key, plain
// record or code of the vectors; a record written as "... followed by N zero
// bytes" is a whole plain record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hex digits of a span or block, upper case, or "" when it holds anything else.
std::string hex_only(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (c != ' ' && c != '\n')
            return "";
    }
    return out;
}

TEST(DeviceDocument, EveryHexExampleIsPartOfAVector)
{
    const std::string doc = read(TALVEN_DOCUMENT_FILE);
    const auto v = nlohmann::json::parse(read(TALVEN_VECTORS_FILE));
    std::vector<std::string> values;
    for (const auto &c : v["cases"])
        for (const char *field : {"key", "plain", "code"})
            values.push_back(c[field]);
    for (const auto &n : v["negative"])
        values.push_back(n["key"]);

    struct Example {
        std::string hex;
        bool whole;
    };
    std::vector<Example> examples;
    const std::regex block("```[a-z]*\n([^`]*)```");
    const std::regex span("`([^`\n]+)`( followed by ([0-9]+) zero bytes)?");
    std::string rest = std::regex_replace(doc, block, "");
    for (std::sregex_iterator it(doc.begin(), doc.end(), block), end; it != end; ++it)
        examples.push_back({hex_only((*it)[1]), false});
    for (std::sregex_iterator it(rest.begin(), rest.end(), span), end; it != end; ++it) {
        std::string hex = hex_only((*it)[1]);
        const bool whole = (*it)[3].matched && !hex.empty();
        if (whole)
            hex += std::string(2 * std::stoul((*it)[3]), '0');
        examples.push_back({hex, whole});
    }

    int checked = 0;
    for (const auto &[hex, whole] : examples) {
        if (hex.size() < 16)
            continue; // field values, not examples
        ++checked;
        bool found = false;
        for (const std::string &value : values)
            for (size_t at = value.find(hex); at != std::string::npos && !found; at = value.find(hex, at + 1))
                found = at % 2 == 0 && (!whole || hex.size() == value.size());
        EXPECT_TRUE(found) << "no vector holds " << hex;
    }
    EXPECT_GE(checked, 6) << "the document's examples were not found";
}

} // namespace
