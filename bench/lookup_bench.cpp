// Lookups down whole columns (the native side of bench/lookup.bench.mjs): 100,000 rows
// of ascending keys in A, looked-for keys in B and values in C; 1,000 or 10,000
// formulas of one kind; one edit of a key in A recalculates all of them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

constexpr std::uint32_t kRows = 100000, kKeys = 10000;

void fill(Book& book) {
    for (std::uint32_t r = 0; r < kRows; ++r) {
        (void)book.setInput(0, r, 0, std::to_string(2 * r));
        if (r < kKeys) (void)book.setInput(0, r, 1, std::to_string(2 * ((std::uint64_t(r) * 7919) % kRows)));
        (void)book.setInput(0, r, 2, std::to_string(r % 97));
    }
}

// state.range(0) formulas of one kind (1,000 to compare with HyperFormula, 10,000 for the target).
void run_lookup(benchmark::State& state, const char* head, const char* tail) {
    Book book;
    fill(book);
    const auto formulas = static_cast<std::uint32_t>(state.range(0));
    const auto enter = Clock::now();
    for (std::uint32_t r = 0; r < formulas; ++r) {
        (void)book.setInput(0, r, 4, std::string(head) + std::to_string(r + 1) + tail);
    }
    state.counters["enter_ms"] = ms_since(enter);
    int i = 0;
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(1000 + (++i % 2)));
    state.counters["E2"] = std::stod(book.display(0, 1, 4));
}

void BM_MatchColumnEdit(benchmark::State& state) { run_lookup(state, "=MATCH(B", ",A:A,0)"); }
void BM_VlookupExactEdit(benchmark::State& state) { run_lookup(state, "=VLOOKUP(B", ",A:C,3,0)"); }
void BM_VlookupApproxEdit(benchmark::State& state) { run_lookup(state, "=VLOOKUP(B", ",A:C,3,1)"); }
BENCHMARK(BM_MatchColumnEdit)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1000)->Arg(10000);
BENCHMARK(BM_VlookupExactEdit)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1000)->Arg(10000);
BENCHMARK(BM_VlookupApproxEdit)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(1000)->Arg(10000);

}  // namespace
