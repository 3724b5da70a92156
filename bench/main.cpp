// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 The libtalven authors
// The benchmark program: Google Benchmark's console output, followed by the
// table of each library figure as a ratio to its reference from the same run
// (medians when the run has repetitions) against its target, the misses listed
// at the end, and the check that nothing allocates beyond what is expected.
// Exits 1 only when an allocation count is off; timings never decide the exit
// status.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "suite.h"

namespace suite {

std::vector<Comparison> &comparisons()
{
    static std::vector<Comparison> v;
    return v;
}

std::vector<Scaling> &scalings()
{
    static std::vector<Scaling> v;
    return v;
}

std::size_t next_stack_shift()
{
    // A fixed sequence (xorshift), so runs are repeatable.
    static std::uint32_t x = 2463534242u;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return (x % 256) * 16;
}

std::vector<AllocExpectation> &alloc_expectations()
{
    static std::vector<AllocExpectation> v;
    return v;
}

} // namespace suite

namespace {

struct Figure {
    double ns_per_op = 0;     // CPU time per iteration
    double items_per_s = 0;   // throughput, where the benchmark reports one
    double allocs_per_op = 0; // heap allocations per iteration
    bool has_allocs = false;
    bool median = false; // a median of repetitions, not a single run
};

double to_ns(double t, benchmark::TimeUnit unit)
{
    switch (unit) {
    case benchmark::kSecond: return t * 1e9;
    case benchmark::kMillisecond: return t * 1e6;
    case benchmark::kMicrosecond: return t * 1e3;
    case benchmark::kNanosecond: break;
    }
    return t;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // Shows only the aggregates of a benchmark that has repetitions, but reads
    // every run.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1)
                shown.push_back(r);
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
            if (!median && !single)
                continue;
            Figure f;
            f.ns_per_op = to_ns(r.GetAdjustedCPUTime(), r.time_unit);
            if (auto it = r.counters.find("items_per_second"); it != r.counters.end())
                f.items_per_s = it->second.value;
            if (auto it = r.counters.find("allocs"); it != r.counters.end()) {
                f.allocs_per_op = it->second.value;
                f.has_allocs = true;
            }
            f.median = median;
            figures_[r.run_name.str()] = f;
        }
        // Allocation counts come from every repetition: one that allocated
        // fails the run even if the median did not.
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration)
                check_allocs(r);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        print_table();
    }

    bool allocations_ok() const { return allocs_ok_; }

private:
    void check_allocs(const Run &r)
    {
        const auto it = r.counters.find("allocs");
        if (it == r.counters.end())
            return;
        const std::string name = r.run_name.str();
        double expected = 0;
        for (const auto &e : suite::alloc_expectations())
            if (e.name == name)
                expected = e.per_op;
        const double total = it->second.value * static_cast<double>(r.iterations);
        const double want = expected * static_cast<double>(r.iterations);
        if (std::fabs(total - want) >= 0.5) {
            std::printf("ALLOCATIONS: %s made %.0f heap allocations in %lld iterations, expected %.0f\n",
                        name.c_str(), total, static_cast<long long>(r.iterations), want);
            allocs_ok_ = false;
        }
    }

    const Figure *find(const std::string &name) const
    {
        const auto it = figures_.find(name);
        return it == figures_.end() ? nullptr : &it->second;
    }

    // The guard: every ratio against its target, each miss marked NO and
    // named again at the end. Single runs (a smoke run) are marked alike but
    // are only a hint: one short run moves a ratio by more than its margin.
    void print_table() const
    {
        bool all_medians = true;
        for (const auto &entry : figures_)
            all_medians = all_medians && entry.second.median;
        std::printf("\n%s\n", all_medians ? "Ratios of medians from this run:"
                                           : "Ratios of single runs without repetitions (a hint only: "
                                             "a miss here may be noise):");
        std::vector<std::string> missed;
        int judged = 0;
        std::printf("\n| benchmark | ns/op | reference | ref ns/op | ratio | target | met |\n");
        std::printf("|---|---:|---|---:|---:|---:|:-:|\n");
        for (const auto &c : suite::comparisons()) {
            const Figure *lib = find(c.lib);
            const Figure *ref = find(c.ref);
            if (lib == nullptr || ref == nullptr || ref->ns_per_op <= 0)
                continue;
            const double ratio = lib->ns_per_op / ref->ns_per_op;
            char target[16] = "-";
            const char *met = "";
            if (c.max_ratio > 0) {
                std::snprintf(target, sizeof target, "<= %.2f", c.max_ratio);
                met = verdict(ratio <= c.max_ratio, c.lib + " / " + c.ref, ratio, target, judged, missed);
            }
            std::printf("| %s | %.1f | %s | %.1f | %.3f | %s | %s |\n", c.lib.c_str(), lib->ns_per_op,
                        c.ref.c_str(), ref->ns_per_op, ratio, target, met);
        }
        for (const auto &s : suite::scalings()) {
            const Figure *many = find(s.many);
            const Figure *one = find(s.one);
            if (many == nullptr || one == nullptr || one->items_per_s <= 0)
                continue;
            const double ratio = many->items_per_s / one->items_per_s;
            char target[16];
            std::snprintf(target, sizeof target, ">= %.2f", s.min_ratio);
            const char *met = verdict(ratio >= s.min_ratio, s.many + " / " + s.one, ratio, target, judged, missed);
            std::printf("| %s (codes/s) | %.3g | %s (codes/s) | %.3g | %.3f | %s | %s |\n", s.many.c_str(),
                        many->items_per_s, s.one.c_str(), one->items_per_s, ratio, target, met);
        }
        std::printf("\ntargets: %d of %d met%s\n", judged - static_cast<int>(missed.size()), judged,
                    missed.empty() ? "" : all_medians ? "; missed:" : "; missed in this single run:");
        for (const std::string &m : missed)
            std::printf("  NO  %s\n", m.c_str());

        std::printf("\n| benchmark | heap allocations per op |\n|---|---:|\n");
        for (const auto &[name, f] : figures_)
            if (f.has_allocs)
                std::printf("| %s | %g |\n", name.c_str(), f.allocs_per_op);
        std::printf("\nallocation counts: %s\n", allocs_ok_ ? "as expected" : "NOT as expected");
    }

    // Counts a judged ratio; a miss is also listed as "name: ratio (target)".
    static const char *verdict(bool met, const std::string &name, double ratio, const char *target, int &judged,
                               std::vector<std::string> &missed)
    {
        ++judged;
        if (met)
            return "yes";
        char figure[48];
        std::snprintf(figure, sizeof figure, ": %.3f (target %s)", ratio, target);
        missed.push_back(name + figure);
        return "NO";
    }

    std::map<std::string, Figure> figures_;
    bool allocs_ok_ = true;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    suite::register_codes();
    suite::register_block_cipher();
    suite::register_access();
    suite::register_aesni_floor();
#ifdef TALVEN_BENCH_DEVICE
    suite::register_device();
#endif

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.allocations_ok() ? 0 : 1;
}
