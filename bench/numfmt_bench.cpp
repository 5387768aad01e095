// Number-format benchmarks: compiling codes, rendering single values through the
// common codes, and rangeDisplay of a 60 x 25 screen of mixed formatted numbers
// (the grid's per-frame read).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "binding/book.h"
#include "engine/format/numfmt.h"

namespace kelvo {
namespace {

const std::vector<std::string> kCodes = {
    "$#,##0.00_);[Red]($#,##0.00)", "0.0%",     "yyyy-mm-dd", "# ?/?",      "#,##0.00",
    "yyyy-mm-dd hh:mm",             "hh:mm:ss", "0.00E+00",   "#,##0",      "d mmm yyyy",
    "# ?\?/?\?",                    "General",  "[h]:mm:ss",
};

// Looks at the start of the code only, so a date code that opens differently, such as with "mm",
// would get plain numbers.
bool is_date_code(const std::string& code) {
    return code.rfind("yyyy", 0) == 0 || code.rfind("hh", 0) == 0 || code.rfind("d mmm", 0) == 0 ||
           code.rfind("[h]", 0) == 0;
}

double screen_value(std::uint32_t r, std::uint32_t c) {
    const std::string& code = kCodes[c % kCodes.size()];
    if (is_date_code(code)) return 36526 + r * 97.3 + c * 0.137;
    // The cast comes before the subtraction because r is unsigned and would wrap below 20. Rows 0
    // to 19 come out negative, which brings in the red section of the first code.
    return (static_cast<double>(r) - 20) * 1234.567 / (c + 1) + c * 0.01;
}

void BM_CompileCommonCodes(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& code : kCodes) benchmark::DoNotOptimize(compile_format(code));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kCodes.size()));
}
BENCHMARK(BM_CompileCommonCodes);

void BM_RenderOneCode(benchmark::State& state) {
    const std::string& code_text = kCodes[static_cast<std::size_t>(state.range(0))];
    // Compiled once outside the loop, so the timing covers rendering alone.
    const FormatCode code = compile_format(code_text);
    state.SetLabel(code_text);
    std::uint32_t i = 0;
    for (auto _ : state) {
        // The argument is below 13, so as a column it selects the same code as code_text; the row
        // cycles through 60 values of both signs.
        const double v = screen_value(i % 60, static_cast<std::uint32_t>(state.range(0)));
        benchmark::DoNotOptimize(render_number(v, code, false));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
// The range must end at the last index of kCodes, 12 for 13 codes.
BENCHMARK(BM_RenderOneCode)->DenseRange(0, 12);

void BM_RangeDisplayFormattedScreen(benchmark::State& state) {
    Book book;
    for (std::uint32_t r = 0; r < 60; ++r) {
        // Columns 13 to 24 repeat the first 12 codes, matching the values screen_value picks.
        for (std::uint32_t c = 0; c < 25; ++c) {
            (void)book.setInput(0, r, c, number_to_text(screen_value(r, c)));
            book.setFormat(0, r, c, kCodes[c % kCodes.size()]);
        }
    }
    PackedTexts out;
    for (auto _ : state) {
        book.rangeDisplayPacked(0, 0, 0, 59, 24, out);
        benchmark::DoNotOptimize(out.bytes.data());
    }
    // Counts cells, 1,500 per fetch.
    state.SetItemsProcessed(state.iterations() * 60 * 25);
}
BENCHMARK(BM_RangeDisplayFormattedScreen);

}  // namespace
}  // namespace kelvo
