// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The companion's batch: arbitrary bytes as CSV or JSON Lines rows, through
// the reader, the row checker and the row writer (CSV or JSON Lines out, image
// names checked, keys as fingerprints or in clear, the formula guard), as the
// first byte chooses. Reading either finishes or refuses the input with a
// message; every row's cells lie inside its text; a good row's request read
// again without its checks (as a second reading does) is the same request;
// every row that passes the checks makes a code and is written; a strictly
// checked access row is one that the library converts, with real calendar
// values; an accepted image name passes the name rules.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "batch_check.h"
#include "batch_emit.h"
#include "columns.h"
#include "row_reader.h"
#include "row_request.h"
#include "errors.h"
#include "io.h"
#include "sealer.h"
#include "fuzz_support.h"

namespace {

using namespace talven_core;

// The fields of a request that its kind uses.
bool same_request(const Request &a, const Request &b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::Id4:
    case Kind::Id7:
        return a.id == b.id;
    case Kind::Light:
        return a.mode == b.mode && a.level == b.level && a.value == b.value;
    case Kind::SetKey:
        return std::memcmp(a.new_key.data(), b.new_key.data(), a.new_key.size()) == 0;
    case Kind::SetDefaultKey:
        return true;
    case Kind::Access:
        break;
    }
    const qr_useracc &x = a.access, &y = b.access;
    return a.ident == b.ident && std::memcmp(x.datetime1, y.datetime1, sizeof x.datetime1) == 0 &&
           std::memcmp(x.datetime2, y.datetime2, sizeof x.datetime2) == 0 &&
           std::memcmp(x.time1, y.time1, sizeof x.time1) == 0 && std::memcmp(x.time2, y.time2, sizeof x.time2) == 0 &&
           x.value1 == y.value1 && x.value2 == y.value2 && x.value3 == y.value3 && x.value4 == y.value4;
}

struct Visitor : RowVisitor {
    std::vector<std::string> &columns;
    bool raw;
    RowChecker &checker;
    RowEmitter &emitter;
    ColumnMap map{};
    size_t mapped = SIZE_MAX;
    size_t index = 0;

    const std::optional<std::string> &name_column;
    Format out_format;

    Visitor(std::vector<std::string> &c, bool r, RowChecker &k, RowEmitter &e, const std::optional<std::string> &n,
            Format f)
        : columns(c), raw(r), checker(k), emitter(e), name_column(n), out_format(f)
    {
    }
    // As the batch does: a CSV header it cannot write stops it.
    void header(const std::vector<std::string> &) override
    {
        check_columns(columns, "fuzz", name_column, out_format);
    }
    void bad_line(uint32_t line, const std::string &reason) override
    {
        FUZZ_CHECK(line > 0 && !reason.empty());
        checker.bad_line(line, reason);
        ++index;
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
            FUZZ_CHECK(!checker.check(row, r));
            ++index;
            return;
        }
        {
            // A second reading makes the same request without the checks.
            Request again{};
            good_row_request(row, map, again);
            FUZZ_CHECK(same_request(r, again));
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
        const size_t i = index++;
        if (!checker.check(row, r))
            return;
        const int naming = row.columns->image_name();
        if (naming >= 0)
            FUZZ_CHECK(image_name_fault(row.text_of(static_cast<size_t>(naming))).empty());
        emitter.emit(row, r, i);
    }
};

// Rows are written to /dev/null: the writer runs, nothing is kept.
talven_core::Sink &null_sink()
{
    static talven_core::Sink sink(open("/dev/null", O_WRONLY | O_CLOEXEC), "fuzz output");
    return sink;
}

// The rows' codes under the shared key, through the library.
Sealer &shared_sealer()
{
    static const std::unique_ptr<Sealer> sealer = [] {
        Key key;
        std::memcpy(key.data(), fuzz::kKey, key.size());
        return file_sealer(key);
    }();
    return *sealer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    const bool jsonl = (mode & 1) != 0;
    const bool raw = (mode & 2) != 0;
    const Format out_format = (mode & 4) != 0 ? Format::Jsonl : Format::Csv;
    const std::optional<std::string> name_column =
        (mode & 8) != 0 ? std::optional<std::string>("name") : std::nullopt;
    // A small limit reaches the paths of long lines, cells and rows.
    const size_t limit = (mode & 64) != 0 ? 256 : LineReader::kDefaultLimit;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::vector<std::string> columns;
    const std::string source = "fuzz";
    ColumnTracker tracker(columns, ColumnWants{name_column, {}});
    RowChecker checker(source, out_format, raw, name_column);
    checker.on_report([](const Report &r) { FUZZ_CHECK(r.message.rfind("fuzz:", 0) == 0); });
    RowEmitter emitter(source, shared_sealer(), out_format, null_sink(), nullptr, "png");
    emitter.set_clear_keys((mode & 16) != 0);
    emitter.set_formula_guard((mode & 32) != 0);
    Visitor visitor(columns, raw, checker, emitter, name_column, out_format);
    RowsWithColumns v(visitor, tracker);
    try {
        LineReader in(text, limit);
        if (jsonl)
            read_jsonl(in, source, columns, v);
        else
            read_csv(in, source, columns, v);
    } catch (const UsageError &e) {
        FUZZ_CHECK(e.message.rfind("fuzz:", 0) == 0 || e.message.rfind("--name-column: fuzz", 0) == 0);
    }
    return 0;
}
