// Formula text to syntax tree. The tokenizer turns the text after the leading "="
// into tokens (literals, references, names, structured-reference brackets,
// operators, punctuation); the parser, a precedence-climbing parser with one token
// of look-ahead, builds the tree that evaluation walks and dependency tracking reads.
//
// Contract: both steps take any text (invalid UTF-8 included), never throw and never
// abort; a text that is not a formula gives one message for the user. Work is linear
// in the length of the text, and nesting is bounded by kMaxFormulaNesting so that
// neither parsing nor a later walk of the tree can exhaust the stack.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <forward_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/addr.h"
#include "engine/base/value.h"

namespace kelvo {

// ---------------------------------------------------------------------------
// Tokens

struct Token {
    enum class Kind : std::uint8_t {
        Num,          // number: `number`
        Str,          // string literal, quotes removed: `text`
        Err,          // error literal: `error`
        Ref,          // cell, range, whole-column or whole-row reference: ref()
        Ident,        // function or defined name, TRUE/FALSE, Sheet!Name: `text`
        Struct,       // structured reference: table() and the bracket `text`
        Unsupported,  // 3-D or external reference: the message in `text`
        Op,           // + - * / ^ & % : = <= >= <> < >: the operator in `text`
        LParen,
        RParen,
        LBrace,
        RBrace,
        Comma,
        Semi,
    };
    Kind kind = Kind::Num;
    ErrorKind error = ErrorKind::Null;
    bool has_qualifier = false;  // Ref: a sheet name was written; Struct: a table name was
    double number = 0;
    // Views into the formula text, into static storage, or into TokenList::texts.
    std::string_view text;
    std::string_view qualifier;  // Ref: the sheet name; Struct: the table name
    CellRef start;               // Ref: the corners as written
    CellRef end;
    // Where the token stands in TokenList::source: [begin, end), a qualified
    // reference's sheet name included.
    std::uint32_t begin = 0;
    std::uint32_t end_offset = 0;

    // The reference of a Ref token, with its sheet name copied.
    RefExpr ref() const {
        RefExpr r;
        if (has_qualifier) r.sheet = std::string(qualifier);
        r.start = start;
        r.end = end;
        return r;
    }
    std::optional<std::string_view> table() const {
        if (!has_qualifier) return std::nullopt;
        return qualifier;
    }
};

// The tokens of one formula. A token is plain data (it copies as bytes): its texts
// view the formula text that was tokenized (keep it alive while the tokens are used)
// or the texts owned here, which are the ones that differ from what was written
// (string literals with doubled quotes, sheet names with doubled apostrophes,
// names qualified by a quoted sheet name).
struct TokenList {
    std::vector<Token> tokens;
    // The text as tokenized, which the tokens' offsets count in: the formula text
    // itself (any leading "=" included), or a copy owned here with malformed UTF-8
    // repaired.
    std::string_view source;
    std::forward_list<std::string> texts;  // node-based: views stay valid as it grows or moves
};

// Tokenizes a formula given without its leading "="; one further leading "=" is
// skipped (the input ==1 is the formula 1). Gives the tokens or the lexical error.
std::expected<TokenList, std::string> tokenize(std::string_view text);

// ---------------------------------------------------------------------------
// Syntax tree

// The deepest a formula may nest: neither the tree's height (nodes on the longest
// path from the root to a leaf) nor the parser's recursion may exceed it.
inline constexpr int kMaxFormulaNesting = 1000;

enum class UnaryOp : std::uint8_t { Plus, Neg };
enum class BinaryOp : std::uint8_t { Add, Sub, Mul, Div, Pow, Concat, Eq, Ne, Lt, Le, Gt, Ge, Range };

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// The corners of a reference as written.
struct RefCorners {
    CellRef start;
    CellRef end;
};

// A node's text in a single allocation (its length, then its bytes), so that the
// many nodes without text pay only for a null pointer.
class NodeText {
public:
    NodeText() = default;
    explicit NodeText(std::string_view text);
    std::string_view view() const {
        if (!block_) return {};
        std::size_t size = 0;
        std::memcpy(&size, block_.get(), sizeof size);
        return {block_.get() + sizeof size, size};
    }

private:
    std::unique_ptr<char[]> block_;
};

// One node. The kind says which fields mean something:
//   Num          number
//   Str          text()
//   Bool         boolean
//   Err          error
//   Missing      (an omitted call argument; nothing else)
//   Ref          ref, corners as written; sheet()
//   Name         text(), as written (may be sheet-qualified: Sheet1!Rate)
//   Unary        unary_op, operand()
//   Percent      operand()
//   Binary       binary_op, left(), right()
//   Call         text(): the function name, upper case, without _xlfn./_xlws.; args()
//   Array        rows(): at least one row, each with at least one element
//   Struct       table(), text(): the bracket text
//   Unsupported  text(): "3-D reference", "external reference" or "reference union"
//
// A workbook keeps a tree per distinct formula, so nodes are kept small: the
// operands and texts are exact-size allocations that only the nodes having them
// make, and the rare parts (a reference's sheet, a structured reference's table, an
// array's rows) live in a side record.
struct Expr {
    enum class Kind : std::uint8_t { Num, Str, Bool, Err, Missing, Ref, Name, Unary, Percent, Binary, Call, Array,
                                     Struct, Unsupported };
    Kind kind = Kind::Num;
    UnaryOp unary_op = UnaryOp::Plus;
    BinaryOp binary_op = BinaryOp::Add;
    bool boolean = false;
    ErrorKind error = ErrorKind::Null;
    union {
        double number;  // Num
        RefCorners ref;  // Ref
    };

    Expr() : number(0) {}

    std::string_view text() const { return text_.view(); }
    void set_text(std::string_view text) { text_ = NodeText(text); }

    // The sheet name of a Ref, as written with apostrophes removed; none for the
    // formula's own sheet.
    std::optional<std::string_view> sheet() const { return qualifier(); }
    void set_sheet(std::string_view name) { set_qualifier(name); }
    // The table name of a Struct; none when the reference names no table.
    std::optional<std::string_view> table() const { return qualifier(); }
    void set_table(std::string_view name) { set_qualifier(name); }

    // The operands in order: one for Unary and Percent, two for Binary, a Call's
    // arguments; none for the other kinds.
    std::span<const ExprPtr> args() const { return {children_.get(), child_count_}; }
    // Takes the nodes out of nodes (which keeps empty pointers) as the operands.
    void set_args(std::span<ExprPtr> nodes);
    const Expr& operand() const { return *children_[0]; }
    const Expr& left() const { return *children_[0]; }
    const Expr& right() const { return *children_[1]; }

    // An Array's rows; none for the other kinds.
    std::span<const std::vector<ExprPtr>> rows() const;
    void set_rows(std::vector<std::vector<ExprPtr>> rows);

    // A copy of this node without its operands and rows.
    ExprPtr copy_without_children() const;

private:
    struct Extra {
        std::optional<std::string> qualifier;
        std::vector<std::vector<ExprPtr>> rows;
    };

    std::optional<std::string_view> qualifier() const;
    void set_qualifier(std::string_view name);

    std::unique_ptr<ExprPtr[]> children_;
    std::size_t child_count_ = 0;
    NodeText text_;
    std::unique_ptr<Extra> extra_;
};

// Whether the tree calls a function whose upper-case name satisfies the predicate.
template <class Pred>
bool calls_function_where(const Expr& e, Pred&& pred) {
    if (e.kind == Expr::Kind::Call && pred(e.text())) return true;
    for (const auto& a : e.args()) {
        if (calls_function_where(*a, pred)) return true;
    }
    for (const auto& row : e.rows()) {
        for (const auto& x : row) {
            if (calls_function_where(*x, pred)) return true;
        }
    }
    return false;
}

// Parses a formula given without its leading "=" (tokenize skips one more "=").
// Gives the tree or the message to show the user: a tokenizer message unchanged, a
// syntax message, or "The formula is nested too deeply".
std::expected<ExprPtr, std::string> parse_formula(std::string_view text);

// How a token is named in the parser's messages: "number 2", "text "ab"",
// "cell reference", "\"+\"", ...
std::string describe_token(const Token& t);
// The token in the structural form that "bad array constant at " quotes, such as
// Num(2.0), Ident("x") or RParen.
std::string token_debug_form(const Token& t);

}  // namespace kelvo
