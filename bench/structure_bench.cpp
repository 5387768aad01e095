// Native structural edits, the workloads of bench/structure.bench.mjs (which runs them
// in the WebAssembly build and in HyperFormula and prints these figures beside theirs):
//   InsertRowTop / DeleteRowTop: a 100,000-formula chain A(n) = A(n-1)+1, one row
//     inserted at the top and deleted again (each timed alone)
//   CopyDown / FillDown: B1 = A1*$D$1 copied or filled onto 100,000 rows below it
//   MoveBlock: A1:B10000 (numbers and =A(n)*3), which 10,000 formulas in D read, moved
//     to F101 and back
//   SortMixed: 100,000 rows of numbers, texts, booleans and blanks sorted on A
// Each iteration times the operation alone (manual time); books are built outside the
// timing. Counters: built_MiB and after_MiB, malloc's in-use bytes over what was in use
// before the book was made, once built and after the operations; a run whose results
// are not the expected ones stops with an error.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "binding/book.h"

namespace {

using kelvo::Book;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRows = 100000, kBlock = 10000;
constexpr double kMiB = 1024.0 * 1024.0;

std::size_t heap_in_use() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}
double mib_since(std::size_t before) { return (static_cast<double>(heap_in_use()) - static_cast<double>(before)) / kMiB; }

// Times one operation; an operation the book refuses ends the benchmark with its message.
template <class Op>
bool timed(benchmark::State& state, Op&& op) {
    const auto start = Clock::now();
    auto done = op();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!done) state.SkipWithError(done.error().c_str());
    return done.has_value();
}

bool expect(benchmark::State& state, const Book& book, std::uint32_t row, std::uint32_t col, const std::string& input,
            const std::string& display) {
    if (book.inputText(0, row, col) == input && book.display(0, row, col) == display) return true;
    const std::string what = "row " + std::to_string(row) + " col " + std::to_string(col) + ": expected " + input +
                             " showing " + display + ", got " + book.inputText(0, row, col) + " showing " +
                             book.display(0, row, col);
    state.SkipWithError(what.c_str());
    return false;
}

std::unique_ptr<Book> chain_book() {
    auto book = std::make_unique<Book>();
    (void)book->setInput(0, 0, 0, "1");
    for (std::uint32_t r = 1; r < kRows; ++r) (void)book->setInput(0, r, 0, "=A" + std::to_string(r) + "+1");
    return book;
}

// The row inserted at the top (timed), then deleted again (not timed); or the reverse.
void run_insert_delete(benchmark::State& state, bool time_insert) {
    const auto before = heap_in_use();
    auto book = chain_book();
    state.counters["built_MiB"] = mib_since(before);
    for (auto _ : state) {
        auto insert = [&] { return book->insertRows(0, 0, 1); };
        auto remove = [&] { return book->deleteRows(0, 0, 1); };
        if (time_insert ? !timed(state, insert) : !insert()) break;
        if (!expect(state, *book, kRows, 0, "=A" + std::to_string(kRows) + "+1", std::to_string(kRows))) break;
        if (time_insert ? !remove() : !timed(state, remove)) break;
    }
    state.counters["after_MiB"] = mib_since(before);
    if (!state.error_occurred()) (void)expect(state, *book, kRows - 1, 0, "=A" + std::to_string(kRows - 1) + "+1", std::to_string(kRows));
}
void BM_InsertRowTop(benchmark::State& state) { run_insert_delete(state, true); }
void BM_DeleteRowTop(benchmark::State& state) { run_insert_delete(state, false); }
BENCHMARK(BM_InsertRowTop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_DeleteRowTop)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A1:A100001 = 1 .. 100001, D1 = 3, B1 = A1*$D$1.
std::unique_ptr<Book> copy_book() {
    auto book = std::make_unique<Book>();
    for (std::uint32_t r = 0; r <= kRows; ++r) (void)book->setInput(0, r, 0, std::to_string(r + 1));
    (void)book->setInput(0, 0, 3, "3");
    (void)book->setInput(0, 0, 1, "=A1*$D$1");
    return book;
}

// A fresh book per iteration; the operation fills B2:B100001 from B1.
template <class Op>
void run_copy(benchmark::State& state, Op&& op) {
    bool first = true;
    for (auto _ : state) {
        const auto before = heap_in_use();
        auto book = copy_book();
        if (first) state.counters["built_MiB"] = mib_since(before);
        if (!timed(state, [&] { return op(*book); })) break;
        if (first) state.counters["after_MiB"] = mib_since(before);
        first = false;
        const auto last = std::to_string(kRows + 1);
        if (!expect(state, *book, kRows, 1, "=A" + last + "*$D$1", std::to_string(3 * (kRows + 1)))) break;
        if (!expect(state, *book, 500, 1, "=A501*$D$1", "1503")) break;
    }
}
void BM_CopyDown(benchmark::State& state) {
    run_copy(state, [](Book& book) { return book.copyRange(0, 0, 1, 0, 1, 0, 1, 1, kRows, 1); });
}
void BM_FillDown(benchmark::State& state) {
    run_copy(state, [](Book& book) { return book.fillRange(0, 0, 1, 0, 1, 0, 1, kRows, 1, false); });
}
BENCHMARK(BM_CopyDown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FillDown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A(n) = n, B(n) = A(n)*3, D(n) = B(n)+A(n) for n = 1 .. 10,000; each iteration moves
// A1:B10000 to F101 and back, both timed.
void BM_MoveBlock(benchmark::State& state) {
    const auto before = heap_in_use();
    Book book;
    for (std::uint32_t r = 0; r < kBlock; ++r) {
        const auto n = std::to_string(r + 1);
        (void)book.setInput(0, r, 0, n);
        (void)book.setInput(0, r, 1, "=A" + n + "*3");
        (void)book.setInput(0, r, 3, "=B" + n + "+A" + n);
    }
    state.counters["built_MiB"] = mib_since(before);
    for (auto _ : state) {
        const auto start = Clock::now();
        auto there = book.moveRange(0, 0, 0, kBlock - 1, 1, 0, 100, 5);
        const auto moved = Clock::now();
        if (!there) {
            state.SkipWithError(there.error().c_str());
            break;
        }
        if (!expect(state, book, 9, 3, "=G110+F110", "40") || !expect(state, book, 109, 6, "=F110*3", "30")) break;
        const auto back_start = Clock::now();
        auto back = book.moveRange(0, 100, 5, 100 + kBlock - 1, 6, 0, 0, 0);
        state.SetIterationTime(std::chrono::duration<double>(moved - start + Clock::now() - back_start).count() / 2);
        if (!back) {
            state.SkipWithError(back.error().c_str());
            break;
        }
        if (!expect(state, book, 9, 3, "=B10+A10", "40")) break;
    }
    state.counters["after_MiB"] = mib_since(before);
}
// Each iteration is two moves; its time is their mean.
BENCHMARK(BM_MoveBlock)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The rows of bench/structure.bench.mjs's sort, from the same xorshift32 sequence: 40%
// numbers with two decimals, 35% short texts over six letters, 10% booleans, 15%
// blanks in A; the row's id in B.
std::unique_ptr<Book> sort_book() {
    std::uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    auto book = std::make_unique<Book>();
    for (std::uint32_t r = 0; r < kRows; ++r) {
        const auto kind = next() % 100;
        std::string v;
        if (kind < 40) {
            const auto cents = static_cast<std::int64_t>(next() % 200001) - 100000;
            v = std::to_string(static_cast<double>(cents) / 100);
        } else if (kind < 75) {
            const auto len = 1 + next() % 4;
            for (std::uint32_t i = 0; i < len; ++i) v += "abcdef"[next() % 6];
        } else if (kind < 85) {
            v = next() % 2 == 1 ? "TRUE" : "FALSE";
        }
        if (!v.empty()) (void)book->setInput(0, r, 0, v);
        (void)book->setInput(0, r, 1, std::to_string(r + 1));
    }
    return book;
}

void BM_SortMixed(benchmark::State& state) {
    const kelvo::SortKey key{0, true};
    bool first = true;
    for (auto _ : state) {
        const auto before = heap_in_use();
        auto book = sort_book();
        if (first) state.counters["built_MiB"] = mib_since(before);
        if (!timed(state, [&] { return book->sortRange(0, 0, 0, kRows - 1, 1, std::span(&key, 1)); })) break;
        if (first) state.counters["after_MiB"] = mib_since(before);
        first = false;
        // Numbers first in ascending order, then texts, then booleans, blanks last
        // (kind codes: 0 blank, 1 number, 2 text, 3 boolean).
        const auto kinds = book->rangeKinds(0, 0, 0, kRows - 1, 0);
        const auto shown = book->rangeDisplay(0, 0, 0, kRows - 1, 0);
        std::uint8_t last_kind = 1;
        double last_number = -1e300;
        bool ordered = true;
        for (std::uint32_t r = 0; r < kRows && ordered; ++r) {
            const auto k = kinds[r];
            const auto rank = [](std::uint8_t kind) { return kind == 0 ? 4 : kind; };
            if (rank(k) < rank(last_kind)) ordered = false;
            if (k == 1) {
                const double n = std::stod(shown[r]);
                if (n < last_number) ordered = false;
                last_number = n;
            }
            last_kind = k;
        }
        if (!ordered) {
            state.SkipWithError("the sorted column is out of order");
            break;
        }
    }
}
BENCHMARK(BM_SortMixed)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
