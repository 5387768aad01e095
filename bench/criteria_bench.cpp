// Conditional functions over whole columns: 100,000 rows of keys and amounts, 1,000
// formulas =COUNTIF(A:A,Bn) and 1,000 formulas =SUMIFS(C:C,A:A,Bn,D:D,">0"); one edit
// of a key recalculates all 2,000.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Each key fills 100 rows of A, and there are as many formulas as keys, so no formula looks for an
// absent one.
constexpr std::uint32_t kRows = 100000, kFormulas = 1000, kKeys = 1000;

// A: key numbers 0..999 repeating, C: amounts, D: signs mixed; B: the keys looked for.
void fill(Book& book) {
    // Every third row has -1 in D: of the 100 rows of key 0, 34 fail the ">0" test and 66 are
    // summed.
    for (std::uint32_t r = 0; r < kRows; ++r) {
        (void)book.setInput(0, r, 0, std::to_string(r % kKeys));
        (void)book.setInput(0, r, 2, std::to_string(r % 13));
        (void)book.setInput(0, r, 3, r % 3 == 0 ? "-1" : "1");
    }
    for (std::uint32_t r = 0; r < kFormulas; ++r) (void)book.setInput(0, r, 1, std::to_string(r));
}

void BM_CountifColumnEdit(benchmark::State& state) {
    Book book;
    fill(book);
    // The clock starts after fill, so enter_ms covers the formulas alone.
    const auto enter = Clock::now();
    for (std::uint32_t r = 0; r < kFormulas; ++r) {
        (void)book.setInput(0, r, 4, "=COUNTIF(A:A,B" + std::to_string(r + 1) + ")");
    }
    state.counters["enter_ms"] = ms_since(enter);
    int v = 0;
    // Writes 0 to 4 into A501, which held 500, so each edit changes the key.
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(v++ % kKeys));
    // A501 ends as 4, so E1 counts the 100 filled rows of key 0.
    state.counters["E1"] = std::stod(book.display(0, 0, 4));
}
BENCHMARK(BM_CountifColumnEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SumifsColumnEdit(benchmark::State& state) {
    Book book;
    fill(book);
    const auto enter = Clock::now();
    for (std::uint32_t r = 0; r < kFormulas; ++r) {
        (void)book.setInput(0, r, 5, "=SUMIFS(C:C,A:A,B" + std::to_string(r + 1) + ",D:D,\">0\")");
    }
    state.counters["enter_ms"] = ms_since(enter);
    int v = 0;
    // Row 501 has 6 in C and 1 in D, so each edit moves 6 from one key's sum to another's.
    for (auto _ : state) (void)book.setInput(0, 500, 0, std::to_string(v++ % kKeys));
    state.counters["F1"] = std::stod(book.display(0, 0, 5));
}
BENCHMARK(BM_SumifsColumnEdit)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
