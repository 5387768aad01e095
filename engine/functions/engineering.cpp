// Engineering, matrix and multiple-rounding functions: base conversions, MMULT/MINVERSE/MDETERM and rounding to a multiple.
//
// Limits that keep absurd arguments cheap:
// - DEC2BIN, DEC2OCT and DEC2HEX pad to at most kMaxTextUnits characters, the text
//   limit of the text functions; a longer padding is #VALUE!, found before anything is
//   built, so DEC2BIN(1,1E9) costs nothing.
// - Every matrix the matrix functions touch (each argument and MMULT's product) holds
//   at most kMaxMatrixCells (2^20) numbers, else #NUM!: an argument is measured
//   before any of its cells is read, the product before anything is multiplied. The
//   three bounds together keep MMULT's work within 2^30 multiply-adds and MINVERSE's
//   within a 1024 x 1024 elimination (about a second natively, see
//   bench/engineering_bench.cpp).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/functions/registry.h"

namespace kelvo {

namespace {

constexpr std::uint64_t kMaxMatrixCells = std::uint64_t(1) << 20;

// ---- base conversions ------------------------------------------------------------

// base^10: the span of the ten-digit two's-complement numbers of a base.
constexpr std::int64_t ten_digit_span(int base) {
    std::int64_t p = 1;
    for (int i = 0; i < 10; ++i) p *= base;
    return p;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// HEX2DEC, BIN2DEC, OCT2DEC: a text of at most ten characters, where ten characters
// with the top digit's upper half set denote a negative number.
EvalResult to_decimal(const EvalFrame& f, Args args, int base) {
    if (args.empty()) return ErrorKind::Value;
    TextResult read = arg_text(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&read)) return *e;
    std::string_view t = std::get<std::string>(read);
    while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
    if (t.size() > 10) return ErrorKind::Num;
    if (t.empty()) return 0.0;
    const std::size_t length = t.size();
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return ErrorKind::Num;
    std::int64_t v = 0;  // at most ten digits of base 16: below 2^40
    for (char c : t) {
        const int d = digit_value(c);
        if (d >= base) return ErrorKind::Num;
        v = v * base + d;
    }
    if (negative) v = -v;
    const std::int64_t span = ten_digit_span(base);
    if (length == 10 && v >= span / 2) v -= span;
    return static_cast<double>(v);
}

EvalResult fn_hex2dec(const EvalFrame& f, Args a) { return to_decimal(f, a, 16); }
EvalResult fn_bin2dec(const EvalFrame& f, Args a) { return to_decimal(f, a, 2); }
EvalResult fn_oct2dec(const EvalFrame& f, Args a) { return to_decimal(f, a, 8); }

// DEC2HEX, DEC2BIN, DEC2OCT: the number truncated toward zero, within half of
// base^10 either side of 0; negatives as ten digits of two's complement.
EvalResult from_decimal(const EvalFrame& f, Args args, int base) {
    KELVO_NUM(x, required_number(f, args, 0));
    const std::int64_t span = ten_digit_span(base);
    const double t = std::trunc(x);
    // Compared as doubles before any conversion: every bound is exact in a double.
    if (!(t >= -static_cast<double>(span / 2) && t < static_cast<double>(span / 2))) return ErrorKind::Num;
    std::int64_t n = static_cast<std::int64_t>(t);
    const bool negative = n < 0;
    if (negative) n += span;

    char digits[40];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[n % base];
        n /= base;
    } while (n != 0);

    std::size_t width = count;
    if (!negative && !is_missing(args, 1)) {
        KELVO_NUM(places, arg_number(f, *args[1]));
        const double p = std::trunc(places);
        if (p < static_cast<double>(count)) return ErrorKind::Num;
        if (p > static_cast<double>(kMaxTextUnits)) return ErrorKind::Value;
        width = static_cast<std::size_t>(p);
    }
    std::string out(width - count, '0');
    for (std::size_t i = count; i-- > 0;) out.push_back(digits[i]);
    return Value(std::move(out));
}

EvalResult fn_dec2hex(const EvalFrame& f, Args a) { return from_decimal(f, a, 16); }
EvalResult fn_dec2bin(const EvalFrame& f, Args a) { return from_decimal(f, a, 2); }
EvalResult fn_dec2oct(const EvalFrame& f, Args a) { return from_decimal(f, a, 8); }

// ---- matrices ----------------------------------------------------------------------

// A numeric matrix, row-major.
struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> cells;
    double& at(std::size_t r, std::size_t c) { return cells[r * cols + c]; }
    double at(std::size_t r, std::size_t c) const { return cells[r * cols + c]; }
};

using MatrixResult = std::variant<Matrix, ErrorKind>;

// Checks one element of a matrix argument in row-major order: the first error wins;
// any other value that is no number only marks the argument #VALUE!.
struct ElementCheck {
    std::optional<ErrorKind> error;
    bool non_number = false;
    void see(const Value& v) {
        if (error) return;
        if (v.is_error()) error = v.error();
        else if (!v.is_number()) non_number = true;
    }
    std::optional<ErrorKind> failure() const {
        if (error) return error;
        if (non_number) return ErrorKind::Value;
        return std::nullopt;
    }
};

// An argument as a numeric matrix. A reference is read cell by cell straight into
// numbers; the part of it beyond the sheet's used area holds only empty cells, which
// make it #VALUE! unless an error comes first.
MatrixResult matrix_argument(const EvalFrame& f, const Expr& node) {
    const EvalResult r = evaluate(f, node);
    Matrix m;
    ElementCheck check;
    if (r.is_reference()) {
        const Area whole = r.area();
        const Area a = clip_to_used(f, whole);
        if (a.cell_count() > kMaxMatrixCells) return ErrorKind::Num;
        m.rows = a.last_row - a.first_row + 1;
        m.cols = a.last_col - a.first_col + 1;
        m.cells.reserve(m.rows * m.cols);
        for (std::uint32_t row = a.first_row; row <= a.last_row && !check.error; ++row) {
            for (std::uint32_t col = a.first_col; col <= a.last_col && !check.error; ++col) {
                const Value v = f.context->read_cell(a.sheet, row, col);
                check.see(v);
                m.cells.push_back(v.is_number() ? v.number() : 0.0);
            }
        }
        if (!(a == whole)) check.non_number = true;
    } else if (r.is_array()) {
        const Grid& g = r.grid();
        if (g.size() > kMaxMatrixCells) return ErrorKind::Num;
        if (g.size() == 0) return ErrorKind::Value;
        m.rows = g.rows;
        m.cols = g.cols;
        m.cells.reserve(g.size());
        for (const Value& v : g.cells) {
            check.see(v);
            if (check.error) break;
            m.cells.push_back(v.is_number() ? v.number() : 0.0);
        }
    } else {
        const Value& v = r.scalar();
        if (v.is_error()) return v.error();
        check.see(v);
        m.rows = m.cols = 1;
        m.cells.push_back(v.is_number() ? v.number() : 0.0);
    }
    if (auto e = check.failure()) return *e;
    return m;
}

EvalResult matrix_result(const Matrix& m) {
    Grid g;
    g.rows = static_cast<std::uint32_t>(m.rows);
    g.cols = static_cast<std::uint32_t>(m.cols);
    g.cells.reserve(m.cells.size());
    for (double x : m.cells) {
        if (std::isfinite(x)) g.cells.emplace_back(x);
        else g.cells.emplace_back(ErrorKind::Num);
    }
    return g;
}

#define KELVO_MATRIX(var, expr)                                               \
    MatrixResult var##_r = (expr);                                            \
    if (auto* var##_e = std::get_if<ErrorKind>(&var##_r)) return *var##_e;   \
    Matrix& var = std::get<Matrix>(var##_r)

EvalResult fn_mmult(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    KELVO_MATRIX(a, matrix_argument(f, *args[0]));
    KELVO_MATRIX(b, matrix_argument(f, *args[1]));
    if (a.cols != b.rows) return ErrorKind::Value;
    if (std::uint64_t(a.rows) * b.cols > kMaxMatrixCells) return ErrorKind::Num;
    Matrix p{a.rows, b.cols, std::vector<double>(a.rows * b.cols, 0.0)};
    // Row i of the product gathers a(i, k) x row k of b for k = 0, 1, ...: each element
    // still sums its terms in increasing k, and every loop runs along a row.
    for (std::size_t i = 0; i < a.rows; ++i) {
        double* out = &p.cells[i * p.cols];
        for (std::size_t k = 0; k < a.cols; ++k) {
            const double aik = a.at(i, k);
            const double* brow = &b.cells[k * b.cols];
            for (std::size_t j = 0; j < b.cols; ++j) out[j] += aik * brow[j];
        }
    }
    return matrix_result(p);
}

// Gauss-Jordan elimination with partial pivoting on `a`, which ends as the identity;
// returns the determinant, or nothing when a pivot is too small to divide by (a
// singular matrix). With `inverse` (n x n), the same row operations turn the
// identity into a's inverse, which is stored there.
//
// The identity's side is kept with its columns in the order in which their rows
// become pivots: at step c the pivot row is then zero beyond its first c + 1
// columns, so each row operation stops there instead of running through zeros,
// which saves a third of an inversion's work. The columns go back to their places
// at the end.
std::optional<double> eliminate(Matrix& a, Matrix* inverse) {
    const std::size_t n = a.rows;
    std::vector<double> work;
    std::vector<std::size_t> origin, held, slot;  // row r's original index; column k's; column o's place
    if (inverse) {
        work.assign(n * n, 0.0);
        origin.resize(n);
        held.resize(n);
        slot.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            work[i * n + i] = 1;
            origin[i] = held[i] = slot[i] = i;
        }
    }
    double d = 1;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t pivot = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::fabs(a.at(r, c)) >= std::fabs(a.at(pivot, c))) pivot = r;
        }
        if (std::fabs(a.at(pivot, c)) < 1e-300) return std::nullopt;
        if (pivot != c) {
            for (std::size_t j = 0; j < n; ++j) std::swap(a.at(pivot, j), a.at(c, j));
            if (inverse) {
                for (std::size_t j = 0; j < n; ++j) std::swap(work[pivot * n + j], work[c * n + j]);
                std::swap(origin[pivot], origin[c]);
            }
            d = -d;
        }
        if (inverse) {
            // The pivot row's own identity column joins the first c columns.
            const std::size_t q = slot[origin[c]];
            if (q != c) {
                for (std::size_t r = 0; r < n; ++r) std::swap(work[r * n + q], work[r * n + c]);
                std::swap(held[q], held[c]);
                slot[held[q]] = q;
                slot[held[c]] = c;
            }
        }
        const double p = a.at(c, c);
        d *= p;
        // Columns left of c are already zero in row c (and in every row below it).
        for (std::size_t j = c; j < n; ++j) a.at(c, j) /= p;
        double* irow = inverse ? &work[c * n] : nullptr;
        if (inverse) {
            for (std::size_t j = 0; j <= c; ++j) irow[j] /= p;
        }
        const double* arow = &a.cells[c * n];
        for (std::size_t r = 0; r < n; ++r) {
            const double factor = a.at(r, c);
            if (r == c || factor == 0) continue;
            double* target = &a.cells[r * n];
            for (std::size_t j = c; j < n; ++j) target[j] -= factor * arow[j];
            if (inverse) {
                double* itarget = &work[r * n];
                for (std::size_t j = 0; j <= c; ++j) itarget[j] -= factor * irow[j];
            }
        }
    }
    if (inverse) {
        for (std::size_t r = 0; r < n; ++r) {
            for (std::size_t k = 0; k < n; ++k) inverse->at(r, held[k]) = work[r * n + k];
        }
    }
    return d;
}

MatrixResult square_argument(const EvalFrame& f, Args args) {
    if (args.empty()) return ErrorKind::Value;
    MatrixResult m = matrix_argument(f, *args[0]);
    if (auto* mm = std::get_if<Matrix>(&m); mm && mm->rows != mm->cols) return ErrorKind::Value;
    return m;
}

EvalResult fn_mdeterm(const EvalFrame& f, Args args) {
    KELVO_MATRIX(a, square_argument(f, args));
    const std::optional<double> d = eliminate(a, nullptr);
    return number_result(d ? *d : 0.0);
}

EvalResult fn_minverse(const EvalFrame& f, Args args) {
    KELVO_MATRIX(a, square_argument(f, args));
    Matrix inverse{a.rows, a.cols, std::vector<double>(a.cells.size())};
    if (!eliminate(a, &inverse)) return ErrorKind::Num;
    return matrix_result(inverse);
}

// ---- rounding to a multiple ----------------------------------------------------------

enum class Toward : std::uint8_t { Ceiling, Floor, Iso };

// CEILING.MATH and FLOOR.MATH (with_mode), CEILING.PRECISE, FLOOR.PRECISE and
// ISO.CEILING: the sign of the significance never matters; the .MATH functions' mode
// turns the direction around for negative numbers.
EvalResult multiple_family(const EvalFrame& f, Args args, Toward toward, bool with_mode) {
    KELVO_NUM(x, required_number(f, args, 0));
    KELVO_NUM(s, optional_number(f, args, 1, 1.0));
    bool mode = false;
    if (with_mode && !is_missing(args, 2)) {
        KELVO_NUM(m, arg_number(f, *args[2]));
        mode = m != 0;
    }
    if (s == 0) return 0.0;
    bool up = toward != Toward::Floor;
    if (with_mode && mode && x < 0) up = !up;
    return number_result(round_to_multiple(x, std::fabs(s), up));
}

EvalResult fn_ceiling_math(const EvalFrame& f, Args a) { return multiple_family(f, a, Toward::Ceiling, true); }
EvalResult fn_floor_math(const EvalFrame& f, Args a) { return multiple_family(f, a, Toward::Floor, true); }
EvalResult fn_ceiling_precise(const EvalFrame& f, Args a) { return multiple_family(f, a, Toward::Ceiling, false); }
EvalResult fn_floor_precise(const EvalFrame& f, Args a) { return multiple_family(f, a, Toward::Floor, false); }
EvalResult fn_iso_ceiling(const EvalFrame& f, Args a) { return multiple_family(f, a, Toward::Iso, false); }

EvalResult fn_mround(const EvalFrame& f, Args args) {
    KELVO_NUM(x, required_number(f, args, 0));
    KELVO_NUM(multiple, required_number(f, args, 1));
    if (multiple == 0) return 0.0;
    if ((x < 0 && multiple > 0) || (x > 0 && multiple < 0)) return ErrorKind::Num;
    return number_result(multiple * round_decimal(x / multiple, 0, RoundMode::Nearest));
}

constexpr FunctionDef kEngineering[] = {
    {"HEX2DEC", fn_hex2dec},
    {"BIN2DEC", fn_bin2dec},
    {"OCT2DEC", fn_oct2dec},
    {"DEC2HEX", fn_dec2hex},
    {"DEC2BIN", fn_dec2bin},
    {"DEC2OCT", fn_dec2oct},
    {"MMULT", fn_mmult},
    {"MINVERSE", fn_minverse},
    {"MDETERM", fn_mdeterm},
    {"CEILING.MATH", fn_ceiling_math},
    {"FLOOR.MATH", fn_floor_math},
    {"CEILING.PRECISE", fn_ceiling_precise},
    {"FLOOR.PRECISE", fn_floor_precise},
    {"ISO.CEILING", fn_iso_ceiling},
    {"MROUND", fn_mround},
};

}  // namespace

std::span<const FunctionDef> engineering_functions() { return kEngineering; }

}  // namespace kelvo
