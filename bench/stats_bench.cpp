// Ranks and frequency tables over a column: 10,000 values in A with a =RANK(An,A:A)
// beside each, so one edit of a value recalculates 10,000 ranks over the same range
// (they share one sorted copy of it); and FREQUENCY of 100,000 values into 100,000
// bins; and MEDIAN, PERCENTILE and RANK over 100,000 numbers after one edit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Values spread over the column with repeats, so that ranks tie.
std::string value_at(std::uint32_t r) { return std::to_string((r * 7919u) % 5003u); }

void BM_RankColumnEdit(benchmark::State& state) {
    constexpr std::uint32_t kRows = 10000;
    Book book;
    for (std::uint32_t r = 0; r < kRows; ++r) (void)book.setInput(0, r, 0, value_at(r));
    const auto enter = Clock::now();
    for (std::uint32_t r = 0; r < kRows; ++r) {
        (void)book.setInput(0, r, 1, "=RANK(A" + std::to_string(r + 1) + ",A:A)");
    }
    state.counters["enter_ms"] = ms_since(enter);
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(v++ % 5003));
    state.counters["B1"] = std::stod(book.display(0, 0, 1));
}
BENCHMARK(BM_RankColumnEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FrequencyManyBins(benchmark::State& state) {
    constexpr std::uint32_t kRows = 100000;
    Book book;
    for (std::uint32_t r = 0; r < kRows; ++r) {
        (void)book.setInput(0, r, 0, value_at(r));
        (void)book.setInput(0, r, 1, std::to_string(r));
    }
    int v = 0;
    for (auto _ : state) {
        (void)book.setInput(0, 0, 2, "=SUM(FREQUENCY(A:A,B:B))+" + std::to_string(v++));
    }
    state.counters["C1"] = std::stod(book.display(0, 0, 2));
}
BENCHMARK(BM_FrequencyManyBins)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OrderStatisticsEdit(benchmark::State& state) {
    constexpr std::uint32_t kRows = 100000;
    Book book;
    for (std::uint32_t r = 0; r < kRows; ++r) (void)book.setInput(0, r, 0, value_at(r));
    (void)book.setInput(0, 0, 1, "=MEDIAN(A:A)");
    (void)book.setInput(0, 1, 1, "=PERCENTILE(A:A,0.9)");
    (void)book.setInput(0, 2, 1, "=RANK(A7,A:A)");
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(v++ % 5003));
    state.counters["B1"] = std::stod(book.display(0, 0, 1));
}
BENCHMARK(BM_OrderStatisticsEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
