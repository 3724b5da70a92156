// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's batch reader: arbitrary bytes as CSV or JSON Lines (the
// first byte chooses, and whether texts are raw). Reading either finishes or
// refuses the input with a message; every row's cells lie inside its text;
// every row that passes the checks makes a code; and a strictly checked access
// row is one that the library converts, with real calendar values.
#include <cstdint>
#include <string>
#include <vector>

#include "batch_reader.h"
#include "common.h"
#include "fuzz_support.h"

namespace {

using namespace talven_cli;

struct Visitor : RowVisitor {
    std::vector<std::string> &columns;
    bool raw;
    ColumnMap map{};
    size_t mapped = SIZE_MAX;

    Visitor(std::vector<std::string> &c, bool r) : columns(c), raw(r) {}
    void bad_line(uint32_t line, const std::string &reason) override
    {
        FUZZ_CHECK(line > 0 && !reason.empty());
    }
    void row(const Row &row) override
    {
        FUZZ_CHECK(row.cells->size() <= columns.size());
        for (const Cell &c : *row.cells)
            FUZZ_CHECK(c.type == CellType::Absent || size_t{c.offset} + c.size <= row.text->size());
        if (mapped != columns.size()) {
            map = map_columns(columns);
            mapped = columns.size();
        }
        Request r;
        std::string column, reason;
        if (!row_request(row, map, raw, r, column, reason)) {
            FUZZ_CHECK(!column.empty() && !reason.empty());
            return;
        }
        if (r.kind == Kind::Access && !raw) {
            qr_useracc user = r.access;
            uint8_t config[sizeof(qr_configacc)];
            FUZZ_CHECK(qr_useracc_to_configacc(&user, reinterpret_cast<qr_configacc *>(config)) == QR_OK);
            for (int i = 0; i < 2; ++i) {
                const uint8_t *d = config + 8 * i;
                FUZZ_CHECK(d[0] >= 1 && d[0] <= 31 && d[1] >= 1 && d[1] <= 12);
                FUZZ_CHECK(d[4] <= 59 && d[5] <= 59 && d[6] <= 23);
            }
            for (int i = 0; i < 2; ++i)
                FUZZ_CHECK(config[16 + 4 * i] <= 59 && config[17 + 4 * i] <= 59 && config[18 + 4 * i] <= 23);
        }
        char text[QR_CODE_HEX_LEN];
        FUZZ_CHECK(make_code(fuzz::shared_ctx(), r, text) == QR_OK);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool jsonl = (data[0] & 1) != 0;
    const bool raw = (data[0] & 2) != 0;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> columns;
    Visitor v(columns, raw);
    try {
        if (jsonl)
            read_jsonl(text, "fuzz", columns, v);
        else
            read_csv(text, "fuzz", columns, v);
    } catch (const UsageError &e) {
        FUZZ_CHECK(e.message.rfind("fuzz:", 0) == 0);
    }
    return 0;
}
