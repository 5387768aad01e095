// Native benchmarks of the Book: typed input, memory per numeric cell, a screen's
// display fetch, the statistics of a whole column, a data-edge jump and a find over a
// million cells. bench/book.bench.mjs and bench/navigate.bench.mjs measure the same
// workloads in the WebAssembly build.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;

// setInput of a number into fresh cells down a column.
void BM_SetInputNumber(benchmark::State& state) {
    Book book;
    std::uint32_t row = 0;
    const std::string text = "12345.678";
    for (auto _ : state) {
        auto done = book.setInput(0, row, 0, text);
        benchmark::DoNotOptimize(done);
        if (++row == 1048576) row = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetInputNumber);

void fill_column(Book& book, std::uint32_t rows) {
    for (std::uint32_t r = 0; r < rows; ++r) (void)book.setInput(0, r, 0, std::to_string(r * 0.5));
}

// Heap bytes per stored numeric cell with 1M cells (malloc's own accounting).
void BM_BytesPerNumericCell(benchmark::State& state) {
    constexpr std::uint32_t kCells = 1000000;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        auto* book = new Book();
        fill_column(*book, kCells);
        const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
        state.counters["bytes_per_cell"] = static_cast<double>(after - before) / kCells;
        state.counters["store_bytes_per_cell"] =
            static_cast<double>(book->workbook().sheet(0)->cells.memory_bytes()) / kCells;
        delete book;
    }
}
BENCHMARK(BM_BytesPerNumericCell)->Iterations(1)->Unit(benchmark::kMillisecond);

// One screen (60 rows x 25 columns) of mixed numbers and texts: rangeDisplay + rangeKinds.
void BM_ScreenFetch(benchmark::State& state) {
    Book book;
    for (std::uint32_t r = 0; r < 200; ++r) {
        for (std::uint32_t c = 0; c < 30; ++c) {
            (void)book.setInput(0, r, c, (c % 3 == 0) ? "text " + std::to_string(r) : std::to_string(r * 1.25 + c));
        }
    }
    kelvo::PackedTexts packed;
    for (auto _ : state) {
        book.rangeDisplayPacked(0, 100, 2, 159, 26, packed);
        auto kinds = book.rangeKinds(0, 100, 2, 159, 26);
        benchmark::DoNotOptimize(packed);
        benchmark::DoNotOptimize(kinds);
    }
}
BENCHMARK(BM_ScreenFetch)->Unit(benchmark::kMicrosecond);

// rangeStats of A:A holding 1M numbers: one pass over the stored cells.
void BM_ColumnStats(benchmark::State& state) {
    Book book;
    fill_column(book, 1000000);
    for (auto _ : state) {
        auto stats = book.rangeStats(0, 0, 0, 1048575, 0);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_ColumnStats)->Unit(benchmark::kMillisecond);

// nextFilled down column A from A1 to A1048576 with a million cells stored in column
// B: one pass over the stored cells, whatever the distance.
void BM_JumpAcrossEmptyRows(benchmark::State& state) {
    Book book;
    (void)book.setInput(0, 0, 0, "top");
    (void)book.setInput(0, 1048575, 0, "bottom");
    for (std::uint32_t r = 0; r < 1000000; ++r) (void)book.setInput(0, r, 1, std::to_string(r));
    for (auto _ : state) {
        auto next = book.nextFilled(0, 0, 0, 1);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_JumpAcrossEmptyRows)->Unit(benchmark::kMillisecond);

// findText over a million filled cells (texts and numbers alternating by row): a text
// needle, which passes over numbers shown in General, and a digit needle, which
// renders every cell.
void BM_FindMillionCells(benchmark::State& state) {
    Book book;
    for (std::uint32_t r = 0; r < 1000000; ++r) {
        (void)book.setInput(0, r, 0, r % 2 == 0 ? "item " + std::to_string(r) : std::to_string(r * 1.5));
    }
    const std::string needle = state.range(0) == 0 ? "item 4242" : "4242";
    for (auto _ : state) {
        auto found = book.findText(0, needle, false);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindMillionCells)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
