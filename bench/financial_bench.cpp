// The financial functions at their most expensive: NPV over a whole column filled to
// its last row (1,048,576 values, each discounted by a power of its own), and a
// column of 10,000 RATE formulas that never converge, so that one edit they all read
// runs each to its bound of 100 Newton steps. bench/financial.bench.mjs times the
// same workloads in the WebAssembly build.
#include <benchmark/benchmark.h>

#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;

void BM_NpvWholeColumn(benchmark::State& state) {
    constexpr std::uint32_t kRows = 1048576;
    Book book;
    for (std::uint32_t r = 0; r < kRows; ++r) (void)book.setInput(0, r, 0, std::to_string(r % 97 + 1));
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, 0, 2, "=NPV(0.001,A:A)+" + std::to_string(v++));
    state.SetLabel(book.display(0, 0, 2));
}
BENCHMARK(BM_NpvWholeColumn)->Unit(benchmark::kMillisecond)->Iterations(5);

// RATE(2,100,1000,1000+n) has no real root: Newton's method wanders for 100 steps.
void BM_RateColumnWithoutRoots(benchmark::State& state) {
    constexpr std::uint32_t kRows = 10000;
    Book book;
    (void)book.setInput(0, 0, 3, "1000");
    for (std::uint32_t r = 0; r < kRows; ++r) {
        (void)book.setInput(0, r, 1, "=RATE(2,100,1000,$D$1+" + std::to_string(r) + ")");
    }
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, 0, 3, std::to_string(1000 + v++));
    state.SetLabel(book.display(0, 0, 1));
}
BENCHMARK(BM_RateColumnWithoutRoots)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
