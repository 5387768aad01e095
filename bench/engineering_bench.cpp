// The matrix functions at the largest size they accept: a 1,000 x 1,000 block of
// numbers on the sheet, and one formula taking MMULT of it with itself, MINVERSE or
// MDETERM of it (each summed, so that the whole result is computed and read). The
// 1,024 x 1,024 inverse is the largest matrix the engine accepts. bench/engineering.bench.mjs
// times the same formulas in the WebAssembly build.
#include <benchmark/benchmark.h>

#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;

std::string column_name(std::uint32_t col) {
    std::string s;
    for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
    return s;
}

// A diagonally dominant n x n matrix in A1, far from singular: 2 on the diagonal and
// off the diagonal less than 0.001, so that each row's other elements sum below 1
// and the determinant (near 2^n) stays finite.
void fill_matrix(Book& book, std::uint32_t n) {
    for (std::uint32_t r = 0; r < n; ++r) {
        for (std::uint32_t c = 0; c < n; ++c) {
            const double v = r == c ? 2.0 : double((r * 31 + c * 17) % 100) / 100000.0;
            (void)book.setInput(0, r, c, std::to_string(v));
        }
    }
}

void run_formula(benchmark::State& state, const char* fn, std::uint32_t n, bool twice) {
    Book book;
    fill_matrix(book, n);
    const std::string area = "A1:" + column_name(n - 1) + std::to_string(n);
    const std::string call = std::string(fn) + "(" + area + (twice ? "," + area : "") + ")";
    int v = 0;
    for (auto _ : state) (void)book.setInput(0, n + 1, 0, "=SUM(" + call + ")+" + std::to_string(v++));
    state.SetLabel(book.display(0, n + 1, 0));
}

void BM_Mmult1000(benchmark::State& state) { run_formula(state, "MMULT", 1000, true); }
void BM_Minverse1000(benchmark::State& state) { run_formula(state, "MINVERSE", 1000, false); }
void BM_Mdeterm1000(benchmark::State& state) { run_formula(state, "MDETERM", 1000, false); }
void BM_Minverse1024(benchmark::State& state) { run_formula(state, "MINVERSE", 1024, false); }
BENCHMARK(BM_Mmult1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Minverse1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Mdeterm1000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Minverse1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
