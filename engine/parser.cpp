// The formula parser: precedence climbing over the token list with one token of
// look-ahead. Errors travel back as a null node with the message kept in the
// parser; the first error ends the parse. Every recursion passes through
// parse_expr, which counts its depth, and every node built reports its height, so
// both stay within kMaxFormulaNesting.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "parser.h"
#include "unicode.h"

namespace kelvo {
namespace {

// One message serves two limits: the recursion depth counted in parse_expr and the height of the
// finished tree. A tree can be tall without deep recursion, so the code that builds a parent node
// checks its height too.
constexpr std::string_view kTooDeep = "The formula is nested too deeply";

// Binding powers.
constexpr int kPercentPower = 6;
// Sits above % (6) and ^ (5) but below the range operator (8). So -2^2 groups as (-2)^2 and -5% as
// (-5)%, while -A1:B2 negates the whole range.
constexpr int kPrefixOperandPower = 7;

// A larger power binds tighter.
struct BinaryInfo {
    BinaryOp op;
    int power;
};

// An empty result means "not a binary operator" and ends the operator loop in parse_expr. The
// comparisons share power 1, so 1<2=3 groups from the left as (1<2)=3.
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
            case ':': return BinaryInfo{BinaryOp::Range, 8};
            default: return std::nullopt;
        }
    }
    if (op == "<>") return BinaryInfo{BinaryOp::Ne, 1};
    if (op == "<=") return BinaryInfo{BinaryOp::Le, 1};
    if (op == ">=") return BinaryInfo{BinaryOp::Ge, 1};
    return std::nullopt;
}

// Only text is folded, so lower_prefix has to be given in lower case already.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

// Bytes outside a-z pass through unchanged, which keeps multi-byte UTF-8 sequences intact.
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
    // The loop handles stacked prefixes: _xlfn._xlws.sort loses six characters twice and becomes
    // SORT. Both prefixes are six characters long, and the single remove_prefix below depends on
    // that.
    while (starts_with_ascii_ci(written, "_xlfn.") || starts_with_ascii_ci(written, "_xlws.")) {
        written.remove_prefix(6);
    }
    return ascii_upper(written);
}

// Shortest text that reads back to x, in plain decimal notation (no exponent).
std::string plain_decimal(double x) {
    char buf[400];  // the longest, 5e-324, takes 327 characters
    // Without a precision argument to_chars picks the fewest digits that read back exactly. It
    // writes no terminating null, so the string is cut at r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// A float as a Rust-style debug form prints it: plain with at least one decimal
// between 1e-4 and 1e16, otherwise shortest scientific ("1e300", "1.5e-7").
std::string debug_float(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const double a = std::fabs(x);
    char buf[400];
    // Zero needs its own test because it lies below 1e-4 and would otherwise print in scientific
    // form.
    if (a == 0 || (a >= 1e-4 && a < 1e16)) {
        const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
        std::string out(buf, r.ptr);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = s.find('e');
    int exponent = 0;
    // to_chars writes a sign and at least two exponent digits, as in 1e+300 or 1.5e-07. from_chars
    // rejects a leading plus, so it is stepped over, and the trip through int drops the padding:
    // -07 becomes -7.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    return std::string(s.substr(0, e)) + "e" + std::to_string(exponent);
}

// A text in the quoted, escaped form of a debug rendering.
std::string debug_string(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        // decode_utf8 moves i forward; nothing else in the loop does, so its end depends on this
        // call.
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

// The enum value is the index, so the names must stay in the order of ErrorKind. A kind added
// without a name here would yield an empty view.
std::string_view error_kind_name(ErrorKind e) {
    static constexpr std::string_view kNames[kErrorKindCount] = {"Null", "Div0", "Value", "Ref",  "Name",
                                                                 "Num",  "NA",   "Spill", "Calc", "GettingData"};
    return kNames[static_cast<int>(e)];
}

// Kinds that carry their own content give an empty text. describe_token handles those itself and
// comes here just for the six bracket and separator kinds.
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

// Good for one run: the position only moves forward, and references are moved out of the caller's
// token list, which must outlive the parser.
class Parser {
public:
    explicit Parser(std::vector<Token>& tokens) : t_(tokens) {}

    // parse_expr stops at the first token that cannot continue the expression, so success there
    // does not mean the input is used up. For 1 2 it returns the 1, and the leftover token becomes
    // the error "Unexpected number 2 in formula".
    std::expected<ExprPtr, std::string> run() {
        int height = 0;
        ExprPtr root = parse_expr(0, height);
        if (!root) return std::unexpected(std::move(error_));
        if (pos_ < t_.size()) return std::unexpected("Unexpected " + describe_token(t_[pos_]) + " in formula");
        return root;
    }

private:
    std::vector<Token>& t_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // Meaningful only once a parse method has returned null; run reads it in that case alone.
    std::string error_;

    // Undoes the count on every way out of parse_expr, including the early error returns.
    struct DepthGuard {
        int& depth;
        ~DepthGuard() { --depth; }
    };

    // The pointer stays valid after pos_ advances, since the token vector is not resized during
    // the parse. Callers rely on this when they step past a token and then describe it.
    const Token* peek() const { return pos_ < t_.size() ? &t_[pos_] : nullptr; }
    bool next_is(Token::Kind k) const { return pos_ < t_.size() && t_[pos_].kind == k; }

    // Returns null so that callers can write return fail(...). A caller that receives null from a
    // nested parse must pass it on without calling fail again, or the first message would be
    // overwritten.
    ExprPtr fail(std::string message) {
        error_ = std::move(message);
        return nullptr;
    }

    static ExprPtr node(Expr::Kind kind) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        return e;
    }

    // The expression at the current position whose operators all bind at least as
    // tightly as min_power; height receives the height of the tree built.
    ExprPtr parse_expr(int min_power, int& height) {
        // The increment yields depth_ itself, so the guard's reference is bound to the member and
        // not to a copy.
        DepthGuard guard{++depth_};
        if (depth_ > kMaxFormulaNesting) return fail(std::string(kTooDeep));
        int h = 0;
        ExprPtr lhs = parse_prefix(h);
        if (!lhs) return nullptr;
        while (pos_ < t_.size() && t_[pos_].kind == Token::Kind::Op) {
            const std::string_view op = t_[pos_].text;
            // Percent is postfix and has no right operand, so it is handled before the binary
            // lookup. In 2^5% the right side is parsed with minimum 6 and takes the percent,
            // giving 2^(5%); after a prefix sign the minimum is 7, so the percent is left to the
            // outer call.
            if (op == "%") {
                if (min_power > kPercentPower) break;
                ++pos_;
                ExprPtr e = node(Expr::Kind::Percent);
                e->left = std::move(lhs);
                lhs = std::move(e);
                // A run such as 5%%% adds a level per sign in this loop without recursing, so the
                // depth counter would not notice it.
                if (++h > kMaxFormulaNesting) return fail(std::string(kTooDeep));
                continue;
            }
            const std::optional<BinaryInfo> info = binary_info(op);
            // The operator is left unconsumed for an enclosing call with a lower minimum, or for
            // run to report.
            if (!info || info->power < min_power) break;
            ++pos_;
            int rh = 0;
            // Asking for one power more makes equal operators group from the left: in 10-4-3 the
            // right side of the first minus needs power 4, stops at the second minus, and the
            // result is (10-4)-3. In 1+2*3 the same minimum of 4 admits the multiplication, giving
            // 1+(2*3).
            ExprPtr rhs = parse_expr(info->power + 1, rh);
            if (!rhs) return nullptr;
            ExprPtr e = node(Expr::Kind::Binary);
            e->binary_op = info->op;
            e->left = std::move(lhs);
            e->right = std::move(rhs);
            lhs = std::move(e);
            // In 1+1+1 the height goes 1, 2, 3 while the recursion never passes depth 2, hence the
            // separate check on height.
            h = 1 + std::max(h, rh);
            if (h > kMaxFormulaNesting) return fail(std::string(kTooDeep));
        }
        height = h;
        return lhs;
    }

    ExprPtr parse_prefix(int& height) {
        if (pos_ >= t_.size()) return fail("The formula is incomplete");
        // The token is consumed before its kind is examined, so parse_group and parse_array start
        // just after their opening bracket, and parse_call starts on the parenthesis.
        Token& tk = t_[pos_++];
        height = 1;
        ExprPtr e;
        switch (tk.kind) {
            case Token::Kind::Num:
                e = node(Expr::Kind::Num);
                e->number = tk.number;
                return e;
            case Token::Kind::Str:
                e = node(Expr::Kind::Str);
                e->text = tk.text;
                return e;
            case Token::Kind::Err:
                e = node(Expr::Kind::Err);
                e->error = tk.error;
                return e;
            case Token::Kind::Ref:
                e = node(Expr::Kind::Ref);
                // Empties the reference in the token list, so the tokens cannot be parsed a second
                // time.
                e->ref = std::move(tk.ref);
                return e;
            case Token::Kind::Struct:
                e = node(Expr::Kind::Struct);
                if (tk.table) e->table = std::string(*tk.table);
                e->text = tk.text;
                return e;
            case Token::Kind::Unsupported:
                e = node(Expr::Kind::Unsupported);
                e->text = tk.text;
                return e;
            case Token::Kind::Ident: {
                // This test comes before the TRUE and FALSE check, so TRUE() becomes a call while
                // a bare TRUE becomes a Bool node.
                if (next_is(Token::Kind::LParen)) return parse_call(tk.text, height);
                const std::string upper = ascii_upper(tk.text);
                if (upper == "TRUE" || upper == "FALSE") {
                    e = node(Expr::Kind::Bool);
                    e->boolean = upper == "TRUE";
                } else {
                    e = node(Expr::Kind::Name);
                    e->text = tk.text;
                }
                return e;
            }
            case Token::Kind::Op:
                if (tk.text == "+" || tk.text == "-") {
                    const UnaryOp op = tk.text == "+" ? UnaryOp::Plus : UnaryOp::Neg;
                    int oh = 0;
                    // Signs nest through this recursion: --5 builds two Unary nodes and uses one
                    // depth level for each.
                    ExprPtr operand = parse_expr(kPrefixOperandPower, oh);
                    if (!operand) return nullptr;
                    height = oh + 1;
                    if (height > kMaxFormulaNesting) return fail(std::string(kTooDeep));
                    e = node(Expr::Kind::Unary);
                    e->unary_op = op;
                    e->left = std::move(operand);
                    return e;
                }
                break;
            case Token::Kind::LParen: return parse_group(height);
            case Token::Kind::LBrace: return parse_array(height);
            default: break;
        }
        return fail("Unexpected " + describe_token(tk) + " in formula");
    }

    // At the opening parenthesis after a function name.
    ExprPtr parse_call(std::string_view name, int& height) {
        ++pos_;
        ExprPtr call = node(Expr::Kind::Call);
        call->text = function_name(name);
        int max_h = 0;
        if (next_is(Token::Kind::RParen)) {
            ++pos_;
        } else {
            while (true) {
                ExprPtr arg;
                int ah = 1;
                // An omitted argument still takes its place: F(1,,2) has three arguments and F(1,)
                // has two, the last one Missing. F() never gets here and has none. A Missing node
                // counts as height 1, the initial value of ah.
                if (next_is(Token::Kind::Comma) || next_is(Token::Kind::RParen)) {
                    arg = node(Expr::Kind::Missing);
                } else {
                    arg = parse_expr(0, ah);
                    if (!arg) return nullptr;
                }
                call->args.push_back(std::move(arg));
                max_h = std::max(max_h, ah);
                const Token* next = peek();
                if (!next) return fail("Missing closing parenthesis");
                ++pos_;
                if (next->kind == Token::Kind::Comma) continue;
                if (next->kind == Token::Kind::RParen) break;
                return fail("Expected , or ) but found " + describe_token(*next));
            }
        }
        height = max_h + 1;
        if (height > kMaxFormulaNesting) return fail(std::string(kTooDeep));
        return call;
    }

    // After an opening parenthesis: a group, or a reference union (A1,B1).
    ExprPtr parse_group(int& height) {
        // Parentheses leave no node: ((1)) returns the plain number with height 1. They still use
        // up recursion depth, so deep bracketing is limited by parse_expr.
        ExprPtr inner = parse_expr(0, height);
        if (!inner) return nullptr;
        const Token* next = peek();
        if (next && next->kind == Token::Kind::Comma) {
            // Starts at 1 for the parenthesis already consumed. The tokens after the comma are
            // skipped, not parsed: in (A1,(B1,C1)) the count goes 1, 2, 1, 0, and the whole group
            // becomes one Unsupported leaf.
            int depth = 1;
            while (pos_ < t_.size()) {
                const Token::Kind k = t_[pos_++].kind;
                if (k == Token::Kind::LParen) {
                    ++depth;
                } else if (k == Token::Kind::RParen && --depth == 0) {
                    ExprPtr e = node(Expr::Kind::Unsupported);
                    e->text = "reference union";
                    height = 1;
                    return e;
                }
            }
            return fail("unclosed union");
        }
        if (!next) return fail("Missing closing parenthesis");
        if (next->kind != Token::Kind::RParen) return fail("Expected ) but found " + describe_token(*next));
        ++pos_;
        return inner;
    }

    // After an opening brace.
    ExprPtr parse_array(int& height) {
        ExprPtr array = node(Expr::Kind::Array);
        // The first row must exist before the loop, which adds elements to rows.back(). Each
        // semicolon opens another, so {1,2;3} gives rows of two and one elements; their lengths
        // are not compared here.
        array->rows.emplace_back();
        int max_h = 0;
        while (true) {
            int eh = 0;
            // Elements go through the full expression parser, so -1 arrives as a Unary node over a
            // number. An empty {} fails here, because the closing brace cannot start an
            // expression.
            ExprPtr element = parse_expr(0, eh);
            if (!element) return nullptr;
            array->rows.back().push_back(std::move(element));
            max_h = std::max(max_h, eh);
            const Token* next = peek();
            if (!next) return fail("bad array constant at None");
            ++pos_;
            if (next->kind == Token::Kind::RBrace) break;
            if (next->kind == Token::Kind::Comma) continue;
            if (next->kind == Token::Kind::Semi) {
                array->rows.emplace_back();
                continue;
            }
            return fail("bad array constant at Some(" + token_debug_form(*next) + ")");
        }
        height = max_h + 1;
        if (height > kMaxFormulaNesting) return fail(std::string(kTooDeep));
        return array;
    }
};

}  // namespace

// Wording for error messages. Text appears unescaped and references are not spelled out, unlike in
// token_debug_form.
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

// Used for the array-constant error: {1) reports "bad array constant at Some(RParen)". The switch
// has no default, so compilers that check enum switches can point out a kind added later.
std::string token_debug_form(const Token& t) {
    switch (t.kind) {
        case Token::Kind::Num: return "Num(" + debug_float(t.number) + ")";
        case Token::Kind::Str: return "Str(" + debug_string(t.text) + ")";
        case Token::Kind::Err: return "Err(" + std::string(error_kind_name(t.error)) + ")";
        case Token::Kind::Ref:
            return "Ref(RefExpr { sheet: " + (t.ref.sheet ? "Some(" + debug_string(*t.ref.sheet) + ")" : "None") +
                   ", start: " + debug_cell(t.ref.start) + ", end: " + debug_cell(t.ref.end) + " })";
        case Token::Kind::Ident: return "Ident(" + debug_string(t.text) + ")";
        case Token::Kind::Struct:
            return "Struct(" + (t.table ? "Some(" + debug_string(*t.table) + ")" : std::string("None")) + ", " +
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

// A tokenizer error is passed on unchanged. The token list is a local here because the parser
// keeps only a reference to it and needs it until run returns.
std::expected<ExprPtr, std::string> parse_formula(std::string_view text) {
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    return Parser(tokens->tokens).run();
}

}  // namespace kelvo
