// Formula parsing benchmarks: a mix of the shapes workbooks hold (arithmetic on
// references, nested calls, defined names, other sheets' cells, structured
// references, array constants) parsed into syntax trees; the time per formula, and
// the heap a kept tree costs, as a workbook keeps one per distinct formula.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <iterator>
#include <string_view>
#include <vector>

#include "engine/formulas/parser.h"

namespace {

constexpr std::string_view kFormulas[] = {
    "A1+1",
    "B15+(1+B16-1)/24+B18-0/24",
    "SUM(A1:A100)",
    "IF(AND(T$2<>0,C7>=T$2),1,0)",
    "MIN(adept_op_cap,D12/adept_op_bonus)",
    "ROUNDDOWN(E4*(1+F4),0)",
    "Military!$CL$25*G9+H9-I9",
    "'Unit costs'!B2*$C$1",
    "INDEX(TblRaces[],MATCH(race,TblRaces[Race],0),4)",
    "_xlfn.IFNA(VLOOKUP($A2,Data!$A:$F,3,FALSE),\"\")",
    "IF(J3>12,OFFSET(J3,-12,0),0)+OFFSET(J3,-1,0)-K3",
    "SUMPRODUCT((A2:A50=\"North\")*(B2:B50))",
    "-L4/2+-L5*2+-L6/2",
    "CHOOSE(2,{1,2,3;4,5,6},7)",
    "TEXT(M2,\"0.00%\")&\" of total\"",
    "(N1-N2)*raw_pop_growth",
};

// Parses each formula of the mix once per iteration and frees the trees.
void BM_ParseFormulas(benchmark::State& state) {
    for (auto _ : state) {
        for (std::string_view f : kFormulas) {
            auto tree = kelvo::parse_formula(f);
            benchmark::DoNotOptimize(tree);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(std::size(kFormulas)));
}
BENCHMARK(BM_ParseFormulas);

// 100,000 trees of the mix kept alive, then freed: the time to build and free them,
// and the heap bytes per kept tree (malloc's own accounting).
void BM_KeepFormulaTrees(benchmark::State& state) {
    constexpr std::size_t kTrees = 100000;
    for (auto _ : state) {
        const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        std::vector<kelvo::ExprPtr> kept;
        kept.reserve(kTrees);
        for (std::size_t i = 0; i < kTrees; ++i) {
            auto tree = kelvo::parse_formula(kFormulas[i % std::size(kFormulas)]);
            if (tree) kept.push_back(std::move(*tree));
        }
        const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
        state.counters["bytes_per_tree"] =
            static_cast<double>(after - before - kTrees * sizeof(kelvo::ExprPtr)) / static_cast<double>(kTrees);
        state.counters["node_size"] = static_cast<double>(sizeof(kelvo::Expr));
    }
}
BENCHMARK(BM_KeepFormulaTrees)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
