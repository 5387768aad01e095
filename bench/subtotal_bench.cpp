// Shares of a visible total: 10,000 values in A with =An/SUBTOTAL(109,A:A) beside
// each, so one edit of a value recalculates 10,000 subtotals of the same column (they
// share one pass over it), and the same with AGGREGATE skipping errors.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void share_column(benchmark::State& state, const std::string& total) {
    constexpr std::uint32_t kRows = 10000;
    Book book;
    for (std::uint32_t r = 0; r < kRows; ++r) (void)book.setInput(0, r, 0, std::to_string(r % 97 + 1));
    const auto enter = Clock::now();
    for (std::uint32_t r = 0; r < kRows; ++r) {
        (void)book.setInput(0, r, 1, "=A" + std::to_string(r + 1) + "/" + total);
    }
    state.counters["enter_ms"] = ms_since(enter);
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(v++ % 97 + 1));
    state.counters["B1"] = std::stod(book.display(0, 0, 1));
}

void BM_SubtotalShareColumnEdit(benchmark::State& state) { share_column(state, "SUBTOTAL(109,A:A)"); }
BENCHMARK(BM_SubtotalShareColumnEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AggregateShareColumnEdit(benchmark::State& state) { share_column(state, "AGGREGATE(9,6,A:A)"); }
BENCHMARK(BM_AggregateShareColumnEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
