// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The JSON log: one line on standard error per event.
#include "internal.h"

namespace talven_service {
namespace internal {

using namespace talven_core;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- logs: JSON lines on standard error ---------------------------------------

std::mutex log_mutex;

std::string utc_now()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return buf;
}

void log_line(json fields)
{
    json line = {{"time", utc_now()}};
    line.update(fields);
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard lock(log_mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace internal
} // namespace talven_service
