// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
#include "columns.h"

#include "dialect.h"

namespace talven_core {

// Header names are matched to meanings by comparing their column_key forms, and where several
// columns share a name the first one holds it. ColumnTracker::now builds each set of columns: it
// copies the previous set, passes the added names through map_new_columns, then finds the image,
// caption, line and reason columns among them. Sets made since the last restart share one growing
// store of names, and each reads only its own first size_ entries.
int column_of(const std::vector<std::string> &columns, std::string_view name)
{
    const std::string key = column_key(name);
    for (size_t i = 0; i < columns.size(); ++i)
        if (column_key(columns[i]) == key)
            return static_cast<int>(i);
    return -1;
}

// Looks only past the column that column_of finds, so with three alike the first two are named:
// "Kind", "id", " kind" reports columns 0 and 2.
std::string same_column_twice(const std::vector<std::string> &columns, std::string_view name)
{
    const int first = column_of(columns, name);
    if (first < 0)
        return {};
    const std::string key = column_key(name);
    for (size_t i = static_cast<size_t>(first) + 1; i < columns.size(); ++i)
        if (column_key(columns[i]) == key)
            return "columns " + shown(columns[static_cast<size_t>(first)]) + " and " + shown(columns[i]) +
                   " both mean '" + key + "'";
    return {};
}

ColumnMap map_columns(const std::vector<std::string> &columns)
{
    ColumnMap map;
    map.kind = -1;
    map.present = 0;
    // Must be -1 before map_new_columns runs, which fills only entries that are still negative.
    for (unsigned f = 0; f < kFieldCount; ++f)
        map.field[f] = -1;
    map_new_columns(map, columns, 0);
    return map;
}

void map_new_columns(ColumnMap &map, const std::vector<std::string> &columns, size_t from)
{
    // The first column of a name holds it, as column_of finds it.
    for (size_t c = from; c < columns.size(); ++c) {
        const std::string key = column_key(columns[c]);
        if (key == "kind") {
            if (map.kind < 0)
                map.kind = static_cast<int>(c);
            continue;
        }
        for (unsigned f = 0; f < kFieldCount; ++f)
            if (key == kFieldNames[f]) {
                // Skipping a repeated name also keeps `present` within kFieldCount, the size of
                // both arrays.
                if (map.field[f] < 0) {
                    map.field[f] = static_cast<int>(c);
                    map.present_field[map.present] = static_cast<Field>(f);
                    map.present_column[map.present++] = c;
                }
                break;
            }
    }
}


// `names` is kept by reference, so the list must outlive the tracker.
ColumnTracker::ColumnTracker(const std::vector<std::string> &names, ColumnWants wants)
    : names_(names), wants_(std::move(wants))
{
}

// Growth is noticed by size alone, so names replaced by equally many need restart(). The returned
// reference follows current_; copy the handle to keep a set.
const ColumnsHandle &ColumnTracker::now()
{
    if (!restart_ && current_ && current_->size() == names_.size())
        return current_;
    auto next = std::shared_ptr<Columns>(new Columns());
    if (restart_ || !current_ || names_.size() < current_->size()) {
        // A fresh store, because older sets still read their names from the previous one.
        store_ = std::make_shared<std::deque<std::string>>();
        next->map_ = map_columns({});
        next->others_.assign(wants_.others.size(), -1);
        restart_ = false;
    } else {
        *next = *current_; // the columns before the new ones, as they were found
    }
    // With 3 names in the copied set and 5 now, only columns 3 and 4 are looked at; a fresh set
    // starts at 0.
    const size_t from = next->size_;
    map_new_columns(next->map_, names_, from);
    const std::string image_key = wants_.image_name ? column_key(*wants_.image_name) : std::string();
    std::vector<std::string> other_keys;
    for (const std::string &o : wants_.others)
        other_keys.push_back(column_key(o));
    next->carried_.resize(names_.size(), true);
    for (size_t c = from; c < names_.size(); ++c) {
        // Appending to a deque moves no existing element, so references given out by Columns::name
        // stay valid.
        store_->push_back(names_[c]);
        // The first column of a name holds it.
        const std::string key = column_key(names_[c]);
        if (wants_.image_name && next->image_name_ < 0 && key == image_key)
            next->image_name_ = static_cast<int>(c);
        for (size_t i = 0; i < other_keys.size(); ++i)
            if (next->others_[i] < 0 && key == other_keys[i])
                next->others_[i] = static_cast<int>(c);
        if (next->line_ < 0 && key == "line")
            next->line_ = static_cast<int>(c);
        if (next->reason_ < 0 && key == "reason")
            next->reason_ = static_cast<int>(c);
    }
    const ColumnMap &map = next->map_;
    if (map.kind >= 0)
        next->carried_[static_cast<size_t>(map.kind)] = false;
    for (unsigned i = 0; i < map.present; ++i)
        next->carried_[map.present_column[i]] = false;
    next->names_ = store_;
    next->size_ = names_.size();
    current_ = std::move(next);
    return current_;
}

} // namespace talven_core
