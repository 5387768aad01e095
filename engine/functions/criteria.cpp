// Conditional counting and aggregation: COUNTIF, SUMIF, AVERAGEIF and the IFS
// functions, all served by one scanning core over criteria ranges.
#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "engine/functions/criteria_match.h"
#include "engine/functions/registry.h"
#include "engine/base/unicode.h"

namespace kelvo {

namespace {

enum class Mode { Sum, Average, Count, Max, Min };

struct CriteriaPair {
    Area range;
    Criterion criterion;
};

std::uint32_t row_count(const Area& a) { return a.last_row - a.first_row + 1; }
std::uint32_t col_count(const Area& a) { return a.last_col - a.first_col + 1; }

// The rows worth reading: those of the ranges' sheets' used areas (at least one).
std::uint32_t examined_rows(const EvalFrame& f, std::span<const CriteriaPair> pairs, const std::optional<Area>& target) {
    std::uint32_t used = 0;
    auto consider = [&](const Area& a) {
        const std::uint32_t r = f.context->used_extent(a.sheet).first;
        if (r > a.first_row) used = std::max(used, r - a.first_row);
    };
    for (const CriteriaPair& p : pairs) consider(p.range);
    if (target) consider(*target);
    return std::min(row_count(pairs[0].range), std::max<std::uint32_t>(1, used));
}

// Large blocks of values are read once per recalculation and shared by every
// conditional call over the same cells (1,000 COUNTIFs over one column read it
// once). Entries of the shared table are never erased and keep their place, so a
// reference to one stays valid for the whole call.
// Blocks beyond kReadWhole cells are read cell by cell instead, so that a call over
// many wide columns never holds a copy of them.
constexpr std::size_t kShareFrom = 256;
constexpr std::size_t kReadWhole = std::size_t(1) << 20;

std::string shared_key(const Area& a, std::uint32_t rows) {
    std::string key = "\x01criteria-range";
    key.append(reinterpret_cast<const char*>(&a), sizeof a);
    key.append(reinterpret_cast<const char*>(&rows), sizeof rows);
    return key;
}

// The first `rows` rows of an area when another call has already read them.
const Grid* find_shared(const EvalFrame& f, const Area& a, std::uint32_t rows) {
    if (std::size_t(rows) * col_count(a) < kShareFrom) return nullptr;
    const auto& shared = f.context->shared_results;
    auto it = shared.find(shared_key(a, rows));
    return it != shared.end() && it->second.is_array() ? &it->second.grid() : nullptr;
}

// The values of the first `rows` rows of an area, row-major: shared, read into
// `scratch`, or nothing for a block too large to copy.
const Grid* range_values(const EvalFrame& f, const Area& a, std::uint32_t rows, Grid& scratch) {
    if (const Grid* g = find_shared(f, a, rows)) return g;
    EvalContext& ctx = *f.context;
    const std::uint32_t cols = col_count(a);
    if (std::size_t(rows) * cols > kReadWhole) return nullptr;
    const std::uint64_t provisional = ctx.provisional_reads;
    scratch.rows = rows;
    scratch.cols = cols;
    scratch.cells = ctx.value_buffer(std::size_t(rows) * cols);
    Area block = a;
    block.last_row = a.first_row + rows - 1;
    ctx.read_area(block, [&scratch](const Value& v) {
        scratch.cells.push_back(v);
        return true;
    });
    // Values that depended on a circular or too-deep read are not final: they stay
    // with this call.
    if (std::size_t(rows) * cols < kShareFrom || ctx.provisional_reads != provisional) return &scratch;
    return &ctx.shared_results.emplace(shared_key(a, rows), std::move(scratch)).first->second.grid();
}

// Counts of a block of values by kind and normalised value, as a column Grid so that
// the shared table can hold it: cells 0 to 12 count the empty cells, FALSE, TRUE and
// the ten errors; cell 13 holds n; then come the n numeric keys (numbers and numeric
// texts, rounded to 15 digits, -0 as 0) sorted, then the lower-cased texts sorted.
// One exact criterion (=v or <>v without wildcards) is then a binary search.
constexpr std::size_t kIndexHead = 3 + kErrorKindCount + 1;

double number_key(double x) {
    const double r = round_15(x);
    return r == 0 ? 0.0 : r;
}

Grid build_count_index(EvalContext& ctx, const Grid& values) {
    std::vector<double> numbers;
    numbers.reserve(values.size());
    std::vector<std::string> texts;
    double head[kIndexHead - 1] = {};
    for (const Value& v : values.cells) {
        switch (v.kind()) {
            case ValueKind::Empty: head[0] += 1; break;
            case ValueKind::Bool: head[v.boolean() ? 2 : 1] += 1; break;
            case ValueKind::Error: head[3 + static_cast<int>(v.error())] += 1; break;
            case ValueKind::Number: numbers.push_back(number_key(v.number())); break;
            case ValueKind::Text:
                if (auto n = parse_number(v.text())) numbers.push_back(number_key(*n));
                texts.push_back(to_lower(v.text()));
                break;
        }
    }
    std::sort(numbers.begin(), numbers.end());
    std::sort(texts.begin(), texts.end());
    Grid g;
    g.cols = 1;
    g.cells = ctx.value_buffer(kIndexHead + numbers.size() + texts.size());
    for (double h : head) g.cells.emplace_back(h);
    g.cells.emplace_back(double(numbers.size()));
    for (double x : numbers) g.cells.emplace_back(x);
    for (std::string& t : texts) g.cells.emplace_back(std::move(t));
    g.rows = static_cast<std::uint32_t>(g.cells.size());
    return g;
}

bool is_exact(const Criterion& c) { return (c.op == CriterionOp::Eq || c.op == CriterionOp::Ne) && !c.pattern; }

// How many of the `total` indexed cells an exact criterion selects.
double count_exact(const Grid& index, const Criterion& c, std::size_t total) {
    const auto& cells = index.cells;
    const auto numbers_begin = cells.begin() + kIndexHead;
    const auto numbers_end = numbers_begin + static_cast<std::ptrdiff_t>(cells[kIndexHead - 1].number());
    const Value& o = c.operand;
    double eq = 0;
    switch (o.kind()) {
        case ValueKind::Number: {
            const double key = c.rounded == 0 ? 0.0 : c.rounded;
            auto less = [](const Value& a, const Value& b) { return a.number() < b.number(); };
            const auto [lo, hi] = std::equal_range(numbers_begin, numbers_end, Value(key), less);
            eq = double(hi - lo);
            break;
        }
        case ValueKind::Text: {
            auto less = [](const Value& a, const Value& b) { return a.text() < b.text(); };
            const auto [lo, hi] = std::equal_range(numbers_end, cells.end(), Value(to_lower(o.text())), less);
            eq = double(hi - lo) + (o.text().empty() ? cells[0].number() : 0);
            break;
        }
        case ValueKind::Bool: eq = cells[o.boolean() ? 2 : 1].number(); break;
        case ValueKind::Error: eq = cells[3 + static_cast<int>(o.error())].number(); break;
        case ValueKind::Empty: break;
    }
    return c.op == CriterionOp::Eq ? eq : double(total) - eq;
}

// The index of a block that other calls have already read whole, shared in turn, so
// that many exact counts over one column (1,000 COUNTIFs) each cost a search.
const Grid* shared_count_index(const EvalFrame& f, const Area& a, std::uint32_t rows) {
    const Grid* values = find_shared(f, a, rows);
    if (values == nullptr) return nullptr;
    std::string key = shared_key(a, rows);
    key[0] = '\x02';
    auto& shared = f.context->shared_results;
    if (auto it = shared.find(key); it != shared.end() && it->second.is_array()) return &it->second.grid();
    return &shared.emplace(std::move(key), build_count_index(*f.context, *values)).first->second.grid();
}

// Where each exact key sits in a block already read whole, shared like the count
// index: cell 0 holds n and cell 1 m; then come the n numeric keys, their n
// positions, the m lower-cased texts and their m positions, ordered by key and then
// position. A criterion =v on a number or a non-empty text then visits only its
// candidates, in the order a scan would (SUMIFS over a key column).
Grid build_position_index(EvalContext& ctx, const Grid& values) {
    std::vector<std::pair<double, double>> numbers;
    numbers.reserve(values.size());
    std::vector<std::pair<std::string, double>> texts;
    for (std::size_t i = 0; i < values.cells.size(); ++i) {
        const Value& v = values.cells[i];
        if (v.is_number()) numbers.emplace_back(number_key(v.number()), double(i));
        if (!v.is_text()) continue;
        if (auto n = parse_number(v.text())) numbers.emplace_back(number_key(*n), double(i));
        texts.emplace_back(to_lower(v.text()), double(i));
    }
    std::sort(numbers.begin(), numbers.end());
    std::sort(texts.begin(), texts.end());
    Grid g;
    g.cols = 1;
    g.cells = ctx.value_buffer(2 + 2 * (numbers.size() + texts.size()));
    g.cells.emplace_back(double(numbers.size()));
    g.cells.emplace_back(double(texts.size()));
    for (const auto& n : numbers) g.cells.emplace_back(n.first);
    for (const auto& n : numbers) g.cells.emplace_back(n.second);
    for (auto& t : texts) g.cells.emplace_back(std::move(t.first));
    for (const auto& t : texts) g.cells.emplace_back(t.second);
    g.rows = static_cast<std::uint32_t>(g.cells.size());
    return g;
}

bool has_candidates(const Criterion& c) {
    return c.op == CriterionOp::Eq && !c.pattern &&
           (c.operand.is_number() || (c.operand.is_text() && !c.operand.text().empty()));
}

// The positions a criterion with has_candidates may select, ascending.
std::span<const Value> candidates(const Grid& index, const Criterion& c) {
    const auto& cells = index.cells;
    const auto n = static_cast<std::ptrdiff_t>(cells[0].number());
    const auto m = static_cast<std::ptrdiff_t>(cells[1].number());
    auto keys = cells.begin() + 2;
    std::ptrdiff_t count = n;
    Value key;
    bool (*less)(const Value&, const Value&) = nullptr;
    if (c.operand.is_number()) {
        key = Value(c.rounded == 0 ? 0.0 : c.rounded);
        less = [](const Value& a, const Value& b) { return a.number() < b.number(); };
    } else {
        keys += 2 * n;
        count = m;
        key = Value(to_lower(c.operand.text()));
        less = [](const Value& a, const Value& b) { return a.text() < b.text(); };
    }
    const auto [lo, hi] = std::equal_range(keys, keys + count, key, less);
    if (lo == hi) return {};
    return std::span<const Value>(&*keys + count + (lo - keys), static_cast<std::size_t>(hi - lo));
}

const Grid* shared_position_index(const EvalFrame& f, const Area& a, std::uint32_t rows) {
    const Grid* values = find_shared(f, a, rows);
    if (values == nullptr) return nullptr;
    std::string key = shared_key(a, rows);
    key[0] = '\x03';
    auto& shared = f.context->shared_results;
    if (auto it = shared.find(key); it != shared.end() && it->second.is_array()) return &it->second.grid();
    return &shared.emplace(std::move(key), build_position_index(*f.context, *values)).first->second.grid();
}

EvalResult aggregate_if(const EvalFrame& f, std::span<const CriteriaPair> pairs, const std::optional<Area>& target,
                        Mode mode) {
    const std::uint32_t rows = row_count(pairs[0].range), cols = col_count(pairs[0].range);
    for (const CriteriaPair& p : pairs) {
        if (row_count(p.range) != rows || col_count(p.range) != cols) return ErrorKind::Value;
    }
    if (target && (row_count(*target) != rows || col_count(*target) != cols)) return ErrorKind::Value;
    const std::uint32_t limit = examined_rows(f, pairs, target);
    if (pairs.size() == 1 && !target && is_exact(pairs[0].criterion)) {
        if (const Grid* index = shared_count_index(f, pairs[0].range, limit)) {
            return count_exact(*index, pairs[0].criterion, std::size_t(limit) * cols);
        }
    }
    // An exact first criterion over a block other calls have read visits only its
    // candidates.
    const Grid* positions = has_candidates(pairs[0].criterion) ? shared_position_index(f, pairs[0].range, limit) : nullptr;
    // The first range is read whole; the other ranges and the target only where the
    // criteria before them hold (from a shared block when one was already read), so
    // a cell that no criterion selects is never evaluated on their behalf.
    Grid scratch;
    std::vector<const Grid*> known(pairs.size(), nullptr);
    known[0] = range_values(f, pairs[0].range, limit, scratch);
    for (std::size_t k = 1; k < pairs.size(); ++k) known[k] = find_shared(f, pairs[k].range, limit);
    const Grid* target_known = target ? find_shared(f, *target, limit) : nullptr;
    Value read;
    auto value_at = [&](const Grid* g, const Area& a, std::size_t i) -> const Value& {
        if (g != nullptr) return g->cells[i];
        read = f.context->read_cell(a.sheet, a.first_row + std::uint32_t(i / cols), a.first_col + std::uint32_t(i % cols));
        return read;
    };
    double sum = 0, count = 0;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    // Takes position i into account when every criterion holds there; gives the
    // target's error that ends the call.
    auto visit = [&](std::size_t i) -> std::optional<ErrorKind> {
        for (std::size_t k = 0; k < pairs.size(); ++k) {
            if (!criterion_matches(pairs[k].criterion, value_at(known[k], pairs[k].range, i))) return std::nullopt;
        }
        if (!target) {
            count += 1;
            return std::nullopt;
        }
        const Value& v = value_at(target_known, *target, i);
        if (v.is_error()) return v.error();
        if (!v.is_number()) return std::nullopt;
        const double x = v.number();
        sum += x;
        count += 1;
        lo = std::min(lo, x);
        hi = std::max(hi, x);
        return std::nullopt;
    };
    if (positions != nullptr) {
        for (const Value& p : candidates(*positions, pairs[0].criterion)) {
            if (auto e = visit(static_cast<std::size_t>(p.number()))) return *e;
        }
    } else {
        const std::size_t cells = std::size_t(limit) * cols;
        for (std::size_t i = 0; i < cells; ++i) {
            if (auto e = visit(i)) return *e;
        }
    }
    switch (mode) {
        case Mode::Sum: return number_result(sum);
        case Mode::Average: return count == 0 ? EvalResult(ErrorKind::Div0) : number_result(sum / count);
        case Mode::Count: return count;
        case Mode::Max: return count == 0 ? 0.0 : hi;
        case Mode::Min: return count == 0 ? 0.0 : lo;
    }
    return ErrorKind::Value;
}

// Reads the couple (range, criterion) at args[i], args[i + 1].
std::variant<CriteriaPair, ErrorKind> read_pair(const EvalFrame& f, Args args, std::size_t i) {
    const auto range = reference_argument(f, *args[i]);
    if (auto* e = std::get_if<ErrorKind>(&range)) return *e;
    CriterionOrError c = parse_criterion(arg_scalar(f, *args[i + 1]));
    if (auto* e = std::get_if<ErrorKind>(&c)) return *e;
    return CriteriaPair{std::get<Area>(range), std::move(std::get<Criterion>(c))};
}

EvalResult fn_countif(const EvalFrame& f, Args args) {
    if (args.size() < 2) return ErrorKind::Value;
    auto pair = read_pair(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&pair)) return *e;
    return aggregate_if(f, std::span(&std::get<CriteriaPair>(pair), 1), std::nullopt, Mode::Count);
}

// COUNTIF(range, criteria) over many criteria at once: the range is read once and
// indexed, so that each exact criterion is answered from the index; the others scan
// the values read. Each answer is what COUNTIF with that criterion alone gives.
std::optional<Grid> batch_countif(const EvalFrame& f, Args args, std::size_t source_position, const Grid& source) {
    if (args.size() != 2 || source_position != 1) return std::nullopt;
    const auto range = reference_argument(f, *args[0]);
    if (!std::holds_alternative<Area>(range)) return std::nullopt;
    const Area& a = std::get<Area>(range);
    const CriteriaPair probe{a, {}};
    const std::uint32_t rows = examined_rows(f, std::span(&probe, 1), std::nullopt);
    Grid scratch;
    const Grid* values = range_values(f, a, rows, scratch);
    if (values == nullptr) return std::nullopt;
    Grid index = build_count_index(*f.context, *values);

    Grid out;
    out.rows = source.rows;
    out.cols = source.cols;
    out.cells.reserve(source.size());
    for (const Value& element : source.cells) {
        const CriterionOrError parsed = parse_criterion(element);
        if (auto* e = std::get_if<ErrorKind>(&parsed)) {
            out.cells.emplace_back(*e);
            continue;
        }
        const Criterion& c = std::get<Criterion>(parsed);
        if (is_exact(c)) {
            out.cells.emplace_back(count_exact(index, c, values->size()));
            continue;
        }
        double count = 0;
        for (const Value& v : values->cells) count += criterion_matches(c, v) ? 1 : 0;
        out.cells.emplace_back(count);
    }
    if (f.context->buffers != nullptr) f.context->buffers->give(std::move(index.cells));
    return out;
}

// SUMIF and AVERAGEIF: the target takes the criteria range's shape from its own
// top-left cell; without one the range itself is aggregated.
EvalResult single_criterion(const EvalFrame& f, Args args, Mode mode) {
    if (args.size() < 2) return ErrorKind::Value;
    auto read = read_pair(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&read)) return *e;
    const CriteriaPair& pair = std::get<CriteriaPair>(read);
    Area target = pair.range;
    if (!is_missing(args, 2)) {
        const auto given = reference_argument(f, *args[2]);
        if (auto* e = std::get_if<ErrorKind>(&given)) return *e;
        const Area& g = std::get<Area>(given);
        target = Area{g.sheet, g.first_row, g.first_col, g.first_row + row_count(pair.range) - 1,
                      g.first_col + col_count(pair.range) - 1};
        if (target.last_row >= kMaxRows || target.last_col >= kMaxCols) return ErrorKind::Ref;
    }
    return aggregate_if(f, std::span(&pair, 1), target, mode);
}

EvalResult fn_sumif(const EvalFrame& f, Args a) { return single_criterion(f, a, Mode::Sum); }
EvalResult fn_averageif(const EvalFrame& f, Args a) { return single_criterion(f, a, Mode::Average); }

// The couples of args from position `first` on.
std::variant<std::vector<CriteriaPair>, ErrorKind> read_pairs(const EvalFrame& f, Args args, std::size_t first) {
    std::vector<CriteriaPair> pairs;
    pairs.reserve((args.size() - first) / 2);
    for (std::size_t i = first; i + 1 < args.size(); i += 2) {
        auto pair = read_pair(f, args, i);
        if (auto* e = std::get_if<ErrorKind>(&pair)) return *e;
        pairs.push_back(std::move(std::get<CriteriaPair>(pair)));
    }
    return pairs;
}

EvalResult fn_countifs(const EvalFrame& f, Args args) {
    if (args.size() < 2 || args.size() % 2 != 0) return ErrorKind::Value;
    auto pairs = read_pairs(f, args, 0);
    if (auto* e = std::get_if<ErrorKind>(&pairs)) return *e;
    return aggregate_if(f, std::get<std::vector<CriteriaPair>>(pairs), std::nullopt, Mode::Count);
}

// SUMIFS, AVERAGEIFS, MAXIFS and MINIFS: the target first, of the ranges' own shape.
EvalResult target_first(const EvalFrame& f, Args args, Mode mode) {
    if (args.size() < 3 || args.size() % 2 != 1) return ErrorKind::Value;
    const auto target = reference_argument(f, *args[0]);
    if (auto* e = std::get_if<ErrorKind>(&target)) return *e;
    auto pairs = read_pairs(f, args, 1);
    if (auto* e = std::get_if<ErrorKind>(&pairs)) return *e;
    return aggregate_if(f, std::get<std::vector<CriteriaPair>>(pairs), std::get<Area>(target), mode);
}

EvalResult fn_sumifs(const EvalFrame& f, Args a) { return target_first(f, a, Mode::Sum); }
EvalResult fn_averageifs(const EvalFrame& f, Args a) { return target_first(f, a, Mode::Average); }
EvalResult fn_maxifs(const EvalFrame& f, Args a) { return target_first(f, a, Mode::Max); }
EvalResult fn_minifs(const EvalFrame& f, Args a) { return target_first(f, a, Mode::Min); }

constexpr FunctionDef kCriteriaFunctions[] = {
    {"COUNTIF", fn_countif, batch_countif},     {"SUMIF", fn_sumif},           {"AVERAGEIF", fn_averageif},
    {"COUNTIFS", fn_countifs},   {"SUMIFS", fn_sumifs},         {"AVERAGEIFS", fn_averageifs},
    {"MAXIFS", fn_maxifs},       {"MINIFS", fn_minifs},
};

}  // namespace

std::span<const FunctionDef> criteria_functions() { return kCriteriaFunctions; }

}  // namespace kelvo
