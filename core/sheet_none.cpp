// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// A companion built without its PDF writer: no sheet can be made. The front ends
// refuse --sheet before they get here; a sheet asked for all the same is
// refused with the same reason.
#include "sheet.h"

#include "errors.h"

namespace talven_core {

struct Sheet::Impl {};

Sheet::Sheet(const SheetOptions &)
{
    throw UsageError{"--sheet: this build of talven has no PDF sheets (built without cairo and fribidi: libcairo2-dev, libfribidi-dev)"};
}
Sheet::~Sheet() = default;
std::string Sheet::caption_fault(std::string_view) const { return {}; }
void Sheet::add(std::string_view, std::string_view) {}
void Sheet::save(Sink &) {}
size_t Sheet::labels() const { return 0; }
int Sheet::columns() const { return 0; }
int Sheet::rows() const { return 0; }

} // namespace talven_core
