// The formula parser: precedence climbing over the token list with one token of
// look-ahead. Errors travel back as a null node with the message kept in the
// parser; the first error ends the parse. Every recursion passes through
// parse_expr, which counts its depth, and every node built reports its height, so
// both stay within kMaxFormulaNesting.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/formulas/parser.h"
#include "engine/base/unicode.h"

namespace kelvo {
namespace {

constexpr std::string_view kTooDeep = "The formula is nested too deeply";

// Binding powers.
constexpr int kPercentPower = 6;
// This lies above every binary operator but the range colon and above the percent sign, so a sign
// takes its operand before them: -2^2 is read as (-2)^2 and -5% as (-5)%.
constexpr int kPrefixOperandPower = 7;

struct BinaryInfo {
    BinaryOp op;
    int power;
};

// A higher power binds tighter. Percent is not in the table because parse_expr handles it before
// asking here. An operator that gets nothing ends the caller's loop and stays unread.
std::optional<BinaryInfo> binary_info(std::string_view op) {
    if (op.size() == 1) {
        switch (op[0]) {
            case '=': return BinaryInfo{BinaryOp::Eq, 1};
            case '<': return BinaryInfo{BinaryOp::Lt, 1};
            case '>': return BinaryInfo{BinaryOp::Gt, 1};
            case '&': return BinaryInfo{BinaryOp::Concat, 2};
            case '+': return BinaryInfo{BinaryOp::Add, 3};
            case '-': return BinaryInfo{BinaryOp::Sub, 3};
            case '*': return BinaryInfo{BinaryOp::Mul, 4};
            case '/': return BinaryInfo{BinaryOp::Div, 4};
            case '^': return BinaryInfo{BinaryOp::Pow, 5};
            // Range binds tighter than even a sign's operand, so a minus before a range applies to
            // the range as a whole.
            case ':': return BinaryInfo{BinaryOp::Range, 8};
            default: return std::nullopt;
        }
    }
    if (op == "<>") return BinaryInfo{BinaryOp::Ne, 1};
    if (op == "<=") return BinaryInfo{BinaryOp::Le, 1};
    if (op == ">=") return BinaryInfo{BinaryOp::Ge, 1};
    return std::nullopt;
}

// Only text is folded to lower case, so lower_prefix must already be in lower case or it can never
// match.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_prefix[i]) return false;
    }
    return true;
}


// Bytes outside a to z stay as they are, so UTF-8 sequences remain intact and the length does not
// change.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

// A function name as calls keep it: without the _xlfn. and _xlws. prefixes that
// files put before newer functions, in ASCII upper case.
std::string function_name(std::string_view written) {
    // The loop takes off stacked prefixes: _xlfn._xlws.sort loses six characters twice and becomes
    // SORT. Both prefixes must keep the length of six for the one remove_prefix to fit.
    while (starts_with_ascii_ci(written, "_xlfn.") || starts_with_ascii_ci(written, "_xlws.")) {
        written.remove_prefix(6);
    }
    return ascii_upper(written);
}

// Shortest text that reads back to x, in plain decimal notation (no exponent): the
// shortest round-trip digits, padded with zeros as far as the point (1e300 is a 1
// and 300 zeros).
std::string plain_decimal(double x) {
    // Infinities and NaN are answered first because their text from to_chars has no exponent,
    // which the steps below rely on finding.
    if (!std::isfinite(x)) return std::isnan(x) ? "NaN" : (x > 0 ? "inf" : "-inf");
    // The longest shortest-form double in scientific notation has 24 characters, so to_chars
    // cannot run out of room and its error code is not checked.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = s.find('e');
    std::string_view mantissa = s.substr(0, e_at);
    std::string out;
    if (!mantissa.empty() && mantissa[0] == '-') {
        out = "-";
        mantissa.remove_prefix(1);
    }
    // The digits without their point, to be placed again by the exponent: 12.5 arrives as 1.25e+01
    // and gives digits 125 and exponent 1.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    const char* exp_begin = s.data() + e_at + 1;
    // to_chars writes a plus before exponents that are not negative, and from_chars does not
    // accept one, so it has to be stepped over.
    if (*exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, s.data() + s.size(), exponent);
    if (digits == "0") return out + "0";
    const long k = static_cast<long>(digits.size());
    if (exponent >= 0) {
        // No digit falls after the point, so zeros fill up to it: 1500 has digits 15 and exponent
        // 3, and 3 + 1 - 2 gives two zeros.
        if (k <= exponent + 1) return out + digits + std::string(static_cast<std::size_t>(exponent + 1 - k), '0');
        // The point falls inside the digits, after exponent + 1 of them: 125 with exponent 1
        // splits into 12 and 5.
        return out + digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
               digits.substr(static_cast<std::size_t>(exponent + 1));
    }
    // With a negative exponent, -exponent - 1 zeros follow the point: 0.0015 has digits 15 and
    // exponent -3, so two zeros come first.
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
}

// A float as a Rust-style debug form prints it: plain with at least one decimal
// from 1e-4 up to 1e16, otherwise shortest scientific ("1e300", "1.5e-7").
std::string debug_float(double x) {
    const double a = std::fabs(x);
    // Zero needs its own test, since it is below 1e-4 but still belongs to the plain form, as do
    // infinities and NaN, which plain_decimal spells out.
    if (!std::isfinite(x) || a == 0 || (a >= 1e-4 && a < 1e16)) {
        std::string out = plain_decimal(x);
        // A whole number gets a decimal, so 5 prints as 5.0; infinities and NaN stay bare words.
        if (std::isfinite(x) && out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_at = s.find('e');
    int exponent = 0;
    const char* exp_begin = s.data() + e_at + 1;
    if (*exp_begin == '+') ++exp_begin;
    std::from_chars(exp_begin, s.data() + s.size(), exponent);
    // Parsing the exponent and printing it again drops the plus and the leading zero that to_chars
    // writes: 1.5e-07 becomes 1.5e-7.
    return std::string(s.substr(0, e_at)) + "e" + std::to_string(exponent);
}

// A text in the quoted, escaped form of a debug rendering.
std::string debug_string(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // decode_utf8 has to move i past the character it reads, because the loop has no step of
        // its own.
        const char32_t cp = decode_utf8(text, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (is_printable(cp)) {
                    append_utf8(out, cp);
                } else {
                    // A 32-bit value has at most eight hexadecimal digits, so the buffer is always
                    // large enough. The digits are not padded: U+0007 is written as 7 between the
                    // braces.
                    char buf[16];
                    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(cp), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                }
        }
    }
    out += '"';
    return out;
}

std::string debug_cell(const CellRef& c) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return "CellRef { row: " + std::to_string(c.row) + ", col: " + std::to_string(c.col) +
           ", row_abs: " + flag(c.row_abs) + ", col_abs: " + flag(c.col_abs) + " }";
}

std::string_view error_kind_name(ErrorKind e) {
    // The enum value is the index, so this order must follow ErrorKind exactly. If the count grows
    // without a name added here, the new kind prints as an empty text.
    static constexpr std::string_view kNames[kErrorKindCount] = {"Null", "Div0", "Value", "Ref",  "Name",
                                                                 "Num",  "NA",   "Spill", "Calc", "GettingData"};
    return kNames[static_cast<int>(e)];
}

std::string_view punctuation(Token::Kind k) {
    switch (k) {
        case Token::Kind::LParen: return "(";
        case Token::Kind::RParen: return ")";
        case Token::Kind::LBrace: return "{";
        case Token::Kind::RBrace: return "}";
        case Token::Kind::Comma: return ",";
        case Token::Kind::Semi: return ";";
        default: return "";
    }
}

// Recursive descent in which parse_expr reads operators and parse_prefix reads what they apply to;
// calls, groups and arrays go back into parse_expr for their contents. An object serves a single
// run, as neither the position nor the error is ever reset.
class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : t_(tokens) {}

    std::expected<ExprPtr, std::string> run() {
        int height = 0;
        ExprPtr root = parse_expr(0, height);
        if (!root) return std::unexpected(std::move(error_));
        // parse_expr stops quietly at a token it cannot use, so leftovers are caught here: in 1)
        // the tree for 1 is complete, but the parenthesis remains and the formula is refused.
        if (pos_ < t_.size()) return std::unexpected("Unexpected " + describe_token(t_[pos_]) + " in formula");
        return root;
    }

private:
    // Held by reference, so the token list must outlive the parser. It is never changed during the
    // parse, which keeps pointers and references to its elements valid across the recursion.
    const std::vector<Token>& t_;
    // Index of the next unread token. It only moves forward; there is no backtracking.
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Written only by fail(). After a null result each caller returns null at once without calling
    // fail() again, so the first message is the one that run() reports.
    std::string error_;
    // The arguments of the calls being read, innermost last: a call takes its own
    // off the top once it is complete, into an exact-size array.
    std::vector<ExprPtr> pending_;

    // Lowers the counter on every way out of parse_expr, early error returns included. The prefix
    // ++ yields the member itself and not a copy, so the reference binds to depth_.
    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    };

    // The ways a parse fails. Messages are built out of line, in fail(), so that the
    // recursive functions keep small stack frames (no string temporaries in them).
    enum class Failure : std::uint8_t {
        TooDeep,
        Incomplete,
        MissingParen,
        Unexpected,          // + token
        ExpectedCommaOrParen,  // + token
        ExpectedParen,       // + token
        UnclosedUnion,
        BadArrayAtEnd,
        BadArray,            // + token
    };

    // The kinds marked with a token dereference t, so their callers must pass one. The null result
    // lets a caller record the message and leave in a single return statement.
    [[gnu::noinline, gnu::cold]] ExprPtr fail(Failure f, const Token* t = nullptr) {
        switch (f) {
            case Failure::TooDeep: error_ = kTooDeep; break;
            case Failure::Incomplete: error_ = "The formula is incomplete"; break;
            case Failure::MissingParen: error_ = "Missing closing parenthesis"; break;
            case Failure::Unexpected: error_ = "Unexpected " + describe_token(*t) + " in formula"; break;
            case Failure::ExpectedCommaOrParen: error_ = "Expected , or ) but found " + describe_token(*t); break;
            case Failure::ExpectedParen: error_ = "Expected ) but found " + describe_token(*t); break;
            case Failure::UnclosedUnion: error_ = "unclosed union"; break;
            case Failure::BadArrayAtEnd: error_ = "bad array constant at None"; break;
            case Failure::BadArray: error_ = "bad array constant at Some(" + token_debug_form(*t) + ")"; break;
        }
        return nullptr;
    }

    const Token* peek() const { return pos_ < t_.size() ? &t_[pos_] : nullptr; }
    bool next_is(Token::Kind k) const { return pos_ < t_.size() && t_[pos_].kind == k; }

    static ExprPtr node(Expr::Kind kind) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        return e;
    }

    // The node of a token that stands alone: a literal, a reference, a name.
    [[gnu::noinline]] static ExprPtr leaf(const Token& tk) {
        ExprPtr e;
        switch (tk.kind) {
            case Token::Kind::Num:
                e = node(Expr::Kind::Num);
                e->number = tk.number;
                break;
            case Token::Kind::Str:
                e = node(Expr::Kind::Str);
                e->set_text(tk.text);
                break;
            case Token::Kind::Err:
                e = node(Expr::Kind::Err);
                e->error = tk.error;
                break;
            case Token::Kind::Ref:
                e = node(Expr::Kind::Ref);
                e->ref = RefCorners{tk.start, tk.end};
                if (tk.has_qualifier) e->set_sheet(tk.qualifier);
                break;
            case Token::Kind::Struct:
                e = node(Expr::Kind::Struct);
                if (tk.has_qualifier) e->set_table(tk.qualifier);
                e->set_text(tk.text);
                break;
            case Token::Kind::Unsupported:
                e = node(Expr::Kind::Unsupported);
                e->set_text(tk.text);
                break;
            default:  // Ident
                // TRUE and FALSE are truth values only when no parenthesis follows: parse_prefix
                // has already sent TRUE( to parse_call, where it stays a function name.
                if (equal_ascii_ci(tk.text, "TRUE") || equal_ascii_ci(tk.text, "FALSE")) {
                    e = node(Expr::Kind::Bool);
                    e->boolean = equal_ascii_ci(tk.text, "TRUE");
                } else {
                    e = node(Expr::Kind::Name);
                    e->set_text(tk.text);
                }
                break;
        }
        return e;
    }

    // An operator's node with its one or two operands.
    [[gnu::noinline]] static ExprPtr operator_node(Expr::Kind kind, ExprPtr a, ExprPtr b = nullptr) {
        ExprPtr e = node(kind);
        // The operands are gathered in a local array because set_args moves nodes out of a span. A
        // null second operand means the operator has one child, for a sign or a percent.
        ExprPtr operands[2] = {std::move(a), std::move(b)};
        e->set_args(std::span(operands, operands[1] ? 2 : 1));
        return e;
    }

    [[gnu::noinline]] static ExprPtr call_node(std::string_view written_name) {
        ExprPtr call = node(Expr::Kind::Call);
        call->set_text(function_name(written_name));
        return call;
    }

    // The expression at the current position whose operators all bind at least as
    // tightly as min_power; height receives the height of the tree built.
    ExprPtr parse_expr(int min_power, int& height) {
        DepthGuard guard{++depth_};
        // This check bounds the recursion itself, before any further descent. It also counts
        // parentheses, which leave no node and so do not show in the height.
        if (depth_ > kMaxFormulaNesting) return fail(Failure::TooDeep);
        int h = 0;
        ExprPtr lhs = parse_prefix(h);
        if (!lhs) return nullptr;
        while (pos_ < t_.size() && t_[pos_].kind == Token::Kind::Op) {
            const std::string_view op = t_[pos_].text;
            if (op == "%") {
                // Percent follows its operand and reads nothing to its right. After a power sign
                // the minimum is 6, so 2^5% becomes 2^(5%); after a sign it is 7, and the percent
                // is left for the outer loop.
                if (min_power > kPercentPower) break;
                ++pos_;
                lhs = operator_node(Expr::Kind::Percent, std::move(lhs));
                if (++h > kMaxFormulaNesting) return fail(Failure::TooDeep);
                continue;
            }
            const std::optional<BinaryInfo> info = binary_info(op);
            // The operator is not consumed, so a caller with a lower minimum can take it, or
            // report it if no one can.
            if (!info || info->power < min_power) break;
            ++pos_;
            int rh = 0;
            // One above the operator's own power makes equal operators group from the left: 8-3-2
            // is (8-3)-2, and 2^3^2 is (2^3)^2, which is 64.
            ExprPtr rhs = parse_expr(info->power + 1, rh);
            if (!rhs) return nullptr;
            lhs = operator_node(Expr::Kind::Binary, std::move(lhs), std::move(rhs));
            lhs->binary_op = info->op;
            h = 1 + std::max(h, rh);
            // A long chain such as 1+1+1 returns from each right side before the next, so depth_
            // stays low while the tree grows by one level per operator. Only this check bounds it.
            if (h > kMaxFormulaNesting) return fail(Failure::TooDeep);
        }
        height = h;
        return lhs;
    }

    ExprPtr parse_prefix(int& height) {
        if (pos_ >= t_.size()) return fail(Failure::Incomplete);
        // The token is consumed before its kind is known, so the parse functions called below
        // start just after it, and the error at the end can still name it.
        const Token& tk = t_[pos_++];
        height = 1;
        switch (tk.kind) {
            case Token::Kind::Num:
            case Token::Kind::Str:
            case Token::Kind::Err:
            case Token::Kind::Ref:
            case Token::Kind::Struct:
            case Token::Kind::Unsupported: return leaf(tk);
            case Token::Kind::Ident:
                // pos_ is already past the name here, so this looks at the token right after it.
                if (next_is(Token::Kind::LParen)) return parse_call(tk.text, height);
                return leaf(tk);
            case Token::Kind::Op:
                if (tk.text == "+" || tk.text == "-") {
                    const UnaryOp op = tk.text == "+" ? UnaryOp::Plus : UnaryOp::Neg;
                    int oh = 0;
                    // Repeated signs such as --5 recurse through parse_expr, so each one counts
                    // toward the depth limit.
                    ExprPtr operand = parse_expr(kPrefixOperandPower, oh);
                    if (!operand) return nullptr;
                    height = oh + 1;
                    if (height > kMaxFormulaNesting) return fail(Failure::TooDeep);
                    ExprPtr e = operator_node(Expr::Kind::Unary, std::move(operand));
                    e->unary_op = op;
                    return e;
                }
                break;
            case Token::Kind::LParen: return parse_group(height);
            case Token::Kind::LBrace: return parse_array(height);
            default: break;
        }
        // Reached by a closing mark, a separator or a binary operator where an operand should
        // begin, as with the star in 1+*2.
        return fail(Failure::Unexpected, &tk);
    }

    // At the opening parenthesis after a function name.
    ExprPtr parse_call(std::string_view name, int& height) {
        ++pos_;
        ExprPtr call = call_node(name);
        // Arguments of enclosing calls lie below this index. In SUM(1,MAX(2,3)), MAX starts with
        // first at 1, adds 2 and 3, takes both off again, and is then pushed itself as SUM's
        // second argument.
        const std::size_t first = pending_.size();
        int max_h = 0;
        // Checked before the loop so that F() has no arguments; otherwise the loop would give it
        // one missing argument.
        if (next_is(Token::Kind::RParen)) {
            ++pos_;
        } else {
            while (true) {
                ExprPtr arg;
                int ah = 1;
                // An empty place becomes a Missing node, so positions are kept: F(1,) has two
                // arguments and F(,) has two missing ones. The separator is left for the shared
                // code below to consume.
                if (next_is(Token::Kind::Comma) || next_is(Token::Kind::RParen)) {
                    arg = node(Expr::Kind::Missing);
                } else {
                    arg = parse_expr(0, ah);
                    if (!arg) return nullptr;
                }
                pending_.push_back(std::move(arg));
                max_h = std::max(max_h, ah);
                const Token* next = peek();
                if (!next) return fail(Failure::MissingParen);
                ++pos_;
                if (next->kind == Token::Kind::Comma) continue;
                if (next->kind == Token::Kind::RParen) break;
                return fail(Failure::ExpectedCommaOrParen, next);
            }
        }
        height = max_h + 1;
        if (height > kMaxFormulaNesting) return fail(Failure::TooDeep);
        call->set_args(std::span(pending_).subspan(first));
        // set_args has moved the nodes out, leaving null pointers on top of the stack. Dropping
        // them restores the size the enclosing call expects. After an error the stack is not
        // trimmed, as the parse is over.
        pending_.resize(first);
        return call;
    }

    // After an opening parenthesis: a group, or a reference union (A1,B1).
    ExprPtr parse_group(int& height) {
        ExprPtr inner = parse_expr(0, height);
        if (!inner) return nullptr;
        const Token* next = peek();
        // The member already read is dropped here, since the union is kept only as a single
        // Unsupported node.
        if (next && next->kind == Token::Kind::Comma) return skip_union(height);
        if (!next) return fail(Failure::MissingParen);
        if (next->kind != Token::Kind::RParen) return fail(Failure::ExpectedParen, next);
        ++pos_;
        return inner;
    }

    // At the comma of a reference union: skips to its closing parenthesis.
    [[gnu::noinline]] ExprPtr skip_union(int& height) {
        int depth = 1;
        while (pos_ < t_.size()) {
            const Token::Kind k = t_[pos_++].kind;
            if (k == Token::Kind::LParen) {
                ++depth;
            } else if (k == Token::Kind::RParen && --depth == 0) {
                ExprPtr e = node(Expr::Kind::Unsupported);
                e->set_text("reference union");
                height = 1;
                return e;
            }
        }
        return fail(Failure::UnclosedUnion);
    }

    // After an opening brace.
    ExprPtr parse_array(int& height) {
        // Starts with one empty row so that back() is valid for the first element. {1,2;3} ends as
        // a row of two and a row of one; row lengths are not compared here.
        std::vector<std::vector<ExprPtr>> rows(1);
        int max_h = 0;
        while (true) {
            int eh = 0;
            // Elements are read as full expressions, not just constants. An element cannot be left
            // out as an argument can, so {} fails on its closing brace.
            ExprPtr element = parse_expr(0, eh);
            if (!element) return nullptr;
            rows.back().push_back(std::move(element));
            max_h = std::max(max_h, eh);
            const Token* next = peek();
            if (!next) return fail(Failure::BadArrayAtEnd);
            ++pos_;
            if (next->kind == Token::Kind::RBrace) break;
            if (next->kind == Token::Kind::Comma) continue;
            if (next->kind == Token::Kind::Semi) {
                rows.emplace_back();
                continue;
            }
            return fail(Failure::BadArray, next);
        }
        height = max_h + 1;
        if (height > kMaxFormulaNesting) return fail(Failure::TooDeep);
        ExprPtr array = node(Expr::Kind::Array);
        array->set_rows(std::move(rows));
        return array;
    }
};

}  // namespace

// One block holds the length followed by the characters, with no terminating zero: where a size
// takes 8 bytes, a text of 5 uses 13. Empty text allocates nothing and leaves the pointer null, so
// readers must test for that.
NodeText::NodeText(std::string_view text) {
    if (text.empty()) return;
    const std::size_t size = text.size();
    block_ = std::make_unique_for_overwrite<char[]>(sizeof size + size);
    std::memcpy(block_.get(), &size, sizeof size);
    std::memcpy(block_.get() + sizeof size, text.data(), size);
}

// Takes the nodes over by moving them, leaving null pointers in the caller's span. The span must
// not be this node's own child array, because the old array is freed before the move.
void Expr::set_args(std::span<ExprPtr> nodes) {
    child_count_ = nodes.size();
    if (nodes.empty()) {
        children_.reset();
        return;
    }
    children_ = std::make_unique<ExprPtr[]>(nodes.size());
    std::move(nodes.begin(), nodes.end(), children_.get());
}

// Nodes without array rows or a qualifier carry no Extra, so a null pointer here means no rows.
// The span points into the node and ends with the next set_rows.
std::span<const std::vector<ExprPtr>> Expr::rows() const {
    if (!extra_) return {};
    return extra_->rows;
}

void Expr::set_rows(std::vector<std::vector<ExprPtr>> rows) {
    if (!extra_) extra_ = std::make_unique<Extra>();
    extra_->rows = std::move(rows);
}

// The view refers to text the node owns, so it must not be kept past the node or a later
// set_qualifier.
std::optional<std::string_view> Expr::qualifier() const {
    if (!extra_ || !extra_->qualifier) return std::nullopt;
    return *extra_->qualifier;
}

void Expr::set_qualifier(std::string_view name) {
    // An existing Extra is reused, so setting the qualifier keeps any rows, and set_rows likewise
    // keeps the qualifier.
    if (!extra_) extra_ = std::make_unique<Extra>();
    extra_->qualifier = std::string(name);
}

// Neither arguments nor array rows are copied, so a caller that wants a full copy has to add them.
// Text and qualifier get storage of their own in the new node.
ExprPtr Expr::copy_without_children() const {
    auto out = std::make_unique<Expr>();
    out->kind = kind;
    out->unary_op = unary_op;
    out->binary_op = binary_op;
    out->boolean = boolean;
    out->error = error;
    // Only the value that belongs to the kind is read: the corners for a reference, the number for
    // everything else.
    if (kind == Kind::Ref) {
        out->ref = ref;
    } else {
        out->number = number;
    }
    out->text_ = NodeText(text());
    if (const auto q = qualifier()) out->set_qualifier(*q);
    return out;
}

// The wording completes the messages built in fail() and run(). References and table references
// are named by type only, without their text.
std::string describe_token(const Token& t) {
    switch (t.kind) {
        case Token::Kind::Num: return "number " + plain_decimal(t.number);
        case Token::Kind::Str: return "text \"" + std::string(t.text) + "\"";
        case Token::Kind::Err: return std::string(error_text(t.error));
        case Token::Kind::Ref: return "cell reference";
        case Token::Kind::Ident: return "\"" + std::string(t.text) + "\"";
        case Token::Kind::Struct: return "table reference";
        case Token::Kind::Unsupported: return std::string(t.text);
        case Token::Kind::Op: return "\"" + std::string(t.text) + "\"";
        default: return "\"" + std::string(punctuation(t.kind)) + "\"";
    }
}

// Used for the array error, where a number token 2 gives the message: bad array constant at
// Some(Num(2.0)). Unlike describe_token it shows sheet names, corners and escaped text in full.
std::string token_debug_form(const Token& t) {
    switch (t.kind) {
        case Token::Kind::Num: return "Num(" + debug_float(t.number) + ")";
        case Token::Kind::Str: return "Str(" + debug_string(t.text) + ")";
        case Token::Kind::Err: return "Err(" + std::string(error_kind_name(t.error)) + ")";
        case Token::Kind::Ref:
            return "Ref(RefExpr { sheet: " + (t.has_qualifier ? "Some(" + debug_string(t.qualifier) + ")" : "None") +
                   ", start: " + debug_cell(t.start) + ", end: " + debug_cell(t.end) + " })";
        case Token::Kind::Ident: return "Ident(" + debug_string(t.text) + ")";
        case Token::Kind::Struct:
            return "Struct(" + (t.has_qualifier ? "Some(" + debug_string(t.qualifier) + ")" : std::string("None")) + ", " +
                   debug_string(t.text) + ")";
        case Token::Kind::Unsupported: return "Unsupported(" + debug_string(t.text) + ")";
        case Token::Kind::Op: return "Op(" + debug_string(t.text) + ")";
        case Token::Kind::LParen: return "LParen";
        case Token::Kind::RParen: return "RParen";
        case Token::Kind::LBrace: return "LBrace";
        case Token::Kind::RBrace: return "RBrace";
        case Token::Kind::Comma: return "Comma";
        case Token::Kind::Semi: return "Semi";
    }
    return "";
}

std::expected<ExprPtr, std::string> parse_formula(std::string_view text) {
    // The result stays in a named local because the parser only refers to its token list, which
    // must live until run() returns. A tokenizer error is passed on with its own message.
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return Parser(tokens->tokens).run();
}

}  // namespace kelvo
