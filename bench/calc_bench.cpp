// Native recalculation benchmarks: a 100,000-formula chain and 1,000 formulas that
// each sum a 100,000-number column. bench/calc.bench.mjs runs the same workloads in
// the WebAssembly build and in HyperFormula, side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A1 = 1, A(n) = A(n-1)+1 for 100,000 rows; then one edit of A1 recalculates all.
void BM_ChainEdit(benchmark::State& state) {
    constexpr std::uint32_t kRows = 100000;
    Book book;
    const auto enter = Clock::now();
    (void)book.setInput(0, 0, 0, "1");
    for (std::uint32_t r = 1; r < kRows; ++r) (void)book.setInput(0, r, 0, "=A" + std::to_string(r) + "+1");
    state.counters["enter_ms"] = ms_since(enter);
    int v = 2;
    for (auto _ : state) (void)book.setInput(0, 0, 0, std::to_string(v++));
    state.counters["last"] = std::stod(book.display(0, kRows - 1, 0));
}
BENCHMARK(BM_ChainEdit)->Unit(benchmark::kMillisecond)->Iterations(10);

// 100,000 numbers in A, 1,000 formulas =SUM(A:A)+B(n) in C; one edit in A.
void BM_FanInEdit(benchmark::State& state) {
    constexpr std::uint32_t kRows = 100000, kFormulas = 1000;
    Book book;
    const auto enter = Clock::now();
    for (std::uint32_t r = 0; r < kRows; ++r) (void)book.setInput(0, r, 0, std::to_string(r % 97));
    for (std::uint32_t r = 0; r < kFormulas; ++r) {
        (void)book.setInput(0, r, 1, std::to_string(r));
        (void)book.setInput(0, r, 2, "=SUM(A:A)+B" + std::to_string(r + 1));
    }
    state.counters["enter_ms"] = ms_since(enter);
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(v++));
}
BENCHMARK(BM_FanInEdit)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
