// Formula evaluation: walks a syntax tree to an EvalResult (a value, a reference
// or an array), with the coercions of the operators, implicit intersection,
// element-wise application over arrays, defined names, and the reduction of a
// formula's result to what its cell stores. The evaluator never changes the
// workbook; it reads it through an EvalContext supplied by the recalculation.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/base/addr.h"
#include "engine/formulas/parser.h"
#include "engine/formulas/tables.h"
#include "engine/base/value.h"
#include "engine/base/value_buffers.h"

namespace kelvo {

// How a row is hidden, as SUBTOTAL and AGGREGATE see it.
enum class RowState : std::uint8_t { Visible, Filtered, Hidden };

// A row-major block of values.
struct Grid {
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
    std::vector<Value> cells;
    const Value& at(std::uint32_t r, std::uint32_t c) const { return cells[std::size_t(r) * cols + c]; }
    std::size_t size() const { return cells.size(); }
};

// What evaluating a node gives: Scalar, Reference or Array, in that order.
class EvalResult {
public:
    enum class Kind : std::uint8_t { Scalar, Reference, Array };
    EvalResult() = default;
    EvalResult(Value v) : v_(std::move(v)) {}
    EvalResult(ErrorKind e) : v_(Value(e)) {}
    EvalResult(double n) : v_(Value(n)) {}
    EvalResult(const Area& a) : v_(a) {}
    EvalResult(Grid g) : v_(std::move(g)) {}

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_scalar() const { return v_.index() == 0; }
    bool is_reference() const { return v_.index() == 1; }
    bool is_array() const { return v_.index() == 2; }
    const Value& scalar() const { return std::get<0>(v_); }
    Value& scalar() { return std::get<0>(v_); }
    const Area& area() const { return std::get<1>(v_); }
    const Grid& grid() const { return std::get<2>(v_); }
    Grid& grid() { return std::get<2>(v_); }

private:
    std::variant<Value, Area, Grid> v_;
};

// A callable passed by reference without allocating (the visitor of read_area).
template <class Signature>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef>)
    FunctionRef(F&& f)
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

private:
    void* object_;
    R (*call_)(void*, A...);
};

enum class LookupOutcome : std::uint8_t { Found, Absent, Unavailable };
struct ColumnLookup {
    LookupOutcome outcome = LookupOutcome::Unavailable;
    std::uint32_t row = 0;
};

// The workbook services of one recalculation, as the evaluator and the functions
// see them.
class EvalContext {
public:
    // The arrays shared during the recalculation leave their memory to `buffers`.
    virtual ~EvalContext() {
        // Most recalculations (a chain of cells) share nothing and find nothing kept.
        if (buffers == nullptr || (shared_results.empty() && buffers->kept_bytes() == 0)) return;
        for (auto& entry : shared_results) {
            if (entry.second.is_array()) buffers->give(std::move(entry.second.grid().cells));
        }
        buffers->end_recalculation();
    }
    // Where large blocks of values built during the recalculation take their memory
    // (kept from the previous one); none: from the allocator.
    ValueBuffers* buffers = nullptr;
    // An empty vector with room for n values.
    std::vector<Value> value_buffer(std::size_t n) {
        if (buffers != nullptr) return buffers->take(n);
        std::vector<Value> v;
        v.reserve(n);
        return v;
    }
    // Nested evaluation steps under way (syntax-tree levels and cell evaluations);
    // bounded by kMaxEvalDepth so that no workbook can exhaust the stack.
    std::uint32_t eval_depth = 0;
    // Reads that could only give a cell's previous value (a circular reference or the
    // depth limit); a result computed without any is final for this recalculation.
    std::uint64_t provisional_reads = 0;
    // Results of whole-range calls (SUM(A:A) and the like) shared by every formula
    // that makes the same call during one recalculation.
    // Looked up by any text, so that a key can be built in `shared_key` and found
    // without an allocation.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    std::unordered_map<std::string, EvalResult, KeyHash, std::equal_to<>> shared_results;
    std::string shared_key;

    virtual std::optional<std::uint32_t> sheet_index(std::string_view name) const = 0;
    virtual Value read_cell(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) = 0;
    // Reads the cells of a rectangle row by row, each as read_cell would, and gives
    // each value to `visit` until it returns false; one call per rectangle spares the
    // per-cell lookups of the sheet and of the rectangle's blocks.
    virtual void read_area(const Area& area, FunctionRef<bool(const Value&)> visit) = 0;
    // Reads a rectangle as read_area does, for those that want its numbers: runs of
    // numbers go to `numbers`, any other value except Empty to `other`, in reading
    // order (the usual cell is a number, which then costs no Value nor a call).
    virtual void read_area_numbers(const Area& area, FunctionRef<void(std::span<const double>)> numbers,
                                   FunctionRef<void(const Value&)> other) {
        read_area(area, [&](const Value& v) {
            if (v.is_number()) {
                const double x = v.number();
                numbers(std::span(&x, 1));
            } else if (!v.is_empty()) {
                other(v);
            }
            return true;
        });
    }
    virtual std::pair<std::uint32_t, std::uint32_t> used_extent(std::uint32_t sheet) const = 0;
    virtual const Expr* defined_name(std::string_view name, std::uint32_t sheet) const = 0;
    virtual bool date1904() const = 0;
    virtual bool has_subtotal_formula(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const = 0;
    virtual RowState row_state(std::uint32_t sheet, std::uint32_t row) const = 0;
    virtual const TableRecord* table_by_name(std::string_view name) const = 0;
    virtual const TableRecord* table_at(std::uint32_t sheet, std::uint32_t row, std::uint32_t col) const = 0;
    virtual std::optional<double> now() const = 0;
    virtual double random() = 0;
    virtual ColumnLookup find_in_column(std::uint32_t sheet, std::uint32_t col, std::uint32_t first_row,
                                        std::uint32_t last_row, const Value& v) = 0;
    // The numbers of a column range in row order, NaN where a row holds anything else,
    // for approximate searches that would otherwise read a cell per probe: null when
    // the range's values are not final yet in this recalculation (a pending formula,
    // an array formula's member) or it has not been searched often enough to keep
    // them. Valid until the next call on the context.
    virtual const std::vector<double>* column_numbers(std::uint32_t sheet, std::uint32_t col,
                                                      std::uint32_t first_row, std::uint32_t last_row) = 0;
};

// The result shared under `key` in this recalculation, computed by `compute` when
// there is none yet. A result computed from a provisional read (a circular reference
// or the depth limit) is not kept: it lands in `local`, which the reference then names.
template <typename Compute>
const EvalResult& shared_result(EvalContext& ctx, std::string_view key, EvalResult& local, Compute&& compute) {
    if (auto it = ctx.shared_results.find(key); it != ctx.shared_results.end()) return it->second;
    std::string owned(key);  // the computation may build keys of its own in shared_key
    const std::uint64_t provisional = ctx.provisional_reads;
    EvalResult r = compute();
    if (ctx.provisional_reads != provisional) return local = std::move(r);
    return ctx.shared_results.emplace(std::move(owned), std::move(r)).first->second;
}

struct EvalFrame {
    EvalContext* context = nullptr;
    std::uint32_t sheet = 0;
    std::uint32_t current_row = 0;
    std::uint32_t current_col = 0;
    std::uint32_t name_depth = 0;
    bool array_mode = false;
    // Offset applied to every relative reference of the tree being evaluated (a
    // shared formula's follower reads its defining cell's tree); 0 inside names.
    std::int32_t row_shift = 0;
    std::int32_t col_shift = 0;
};

// The deepest evaluation may nest. A formula's tree is at most kMaxFormulaNesting
// high; cells whose evaluation would not fit are treated like the cell depth limit.
inline constexpr std::uint32_t kMaxEvalDepth = 2 * kMaxFormulaNesting;

// Argument nodes of a function call, in source order.
using Args = std::span<const Expr* const>;

EvalResult evaluate(const EvalFrame& frame, const Expr& node);
Value to_scalar(const EvalFrame& frame, const EvalResult& r);
Grid to_grid(const EvalFrame& frame, const EvalResult& r);
bool is_array_valued(const Expr& node, bool array_mode);
// The height of a syntax tree: nodes on its longest root-to-leaf path.
std::uint32_t expression_height(const Expr& node);

// Add, Sub, Mul or Div on two numbers when the result is a finite number (the
// usual case, computed inline); false when it has none.
inline bool finite_arithmetic(BinaryOp op, double a, double b, double& out) {
    switch (op) {
        case BinaryOp::Add: out = a + b; break;
        case BinaryOp::Sub: out = a - b; break;
        case BinaryOp::Mul: out = a * b; break;
        case BinaryOp::Div:
            if (b == 0) return false;
            out = a / b;
            break;
        default: return false;
    }
    return std::isfinite(out);
}
// An arithmetic operator (Add to Pow) on two numbers: the result, or #DIV/0! or
// #NUM! when it has none.
Value arithmetic(BinaryOp op, double a, double b);
// The operator on two scalar operands, with the coercions and errors of formulas.
Value scalar_binary(BinaryOp op, const Value& a, const Value& b);
// Whether the node is a binary operator (other than the range operator) whose
// operands are each a literal number or a reference to one cell without a sheet:
// evaluated outside array formulas, it gives scalar_binary of the two operands' values
// as `direct_operand_value` reads them.
bool is_direct_binary(const Expr& node);
// The value of such an operand: the number (#NUM! when not finite), or the cell's
// value read through the context, #REF! when the shift moves it off the sheet.
Value direct_operand_value(const EvalFrame& frame, const Expr& operand);

// A reference clipped to its sheet's used area (always at least its first row and column).
Area clip_to_used(const EvalFrame& frame, const Area& a);

}  // namespace kelvo
