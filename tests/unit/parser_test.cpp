/*
 * Runs formula text through tokenize and parse_formula and compares the outcome with tables of
 * short strings. tokens_of and parsed give the text of a success, or "error: " and the message, so
 * accepted and refused input share one table form. Lexical cases go through token_text and syntax
 * cases through tree_text, which print the structure of the result and so show precedence and
 * grouping directly. The length and nesting tests look at token lists and nodes themselves,
 * because what they check is sizes, heights and lifetimes.
 */
#include "engine/formulas/parser.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvo {
namespace {

// ---------------------------------------------------------------------------
// Compact renderings used by the tables below.

std::string shortest(double x) {
    if (std::isinf(x)) return "inf";
    char buf[64];
    // Fixed notation below 1e15 keeps ordinary numbers readable, so 2E5 is shown as 200000. From
    // 1e15 on, to_chars picks the shorter of its two notations. The buffer suits the magnitudes in
    // these tables; fixed notation of a very small number would need far more room.
    const auto r = std::abs(x) < 1e15 ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed)
                                      : std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

// Rows and columns are stored from zero, so row 0, column 0 prints as A1. The dollar signs come
// from the two flags, which lets a table check the absolute marks together with the position.
std::string corner(const CellRef& c) {
    return (c.col_abs ? "$" : "") + column_name(c.col) + (c.row_abs ? "$" : "") + std::to_string(c.row + 1);
}

// The sheet name is printed as stored, without quotes or doubled apostrophes, so 'It''s'!B3 shows
// as It's!B3. That makes the unquoting visible in the expected text.
std::string ref_text(std::optional<std::string_view> sheet, const CellRef& start, const CellRef& end) {
    std::string out = sheet ? std::string(*sheet) + "!" : "";
    out += corner(start);
    if (end != start) out += ":" + corner(end);
    return out;
}

std::string ref_text(const RefExpr& r) { return ref_text(r.sheet, r.start, r.end); }

std::string token_text(const Token& t) {
    using K = Token::Kind;
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a new kind. The "?" after the switch covers a value outside the enum.
    switch (t.kind) {
        case K::Num: return "num " + shortest(t.number);
        case K::Str: return "str " + std::string(t.text);
        case K::Err: return "err " + std::string(error_text(t.error));
        case K::Ref: return "ref " + ref_text(t.ref());
        case K::Ident: return "id " + std::string(t.text);
        // A reference without a table name prints nothing before the bracket, so [#Headers] and
        // T[#Headers] stay distinct.
        case K::Struct: return "struct " + std::string(t.table().value_or("")) + "[" + std::string(t.text) + "]";
        case K::Unsupported: return "unsupported " + std::string(t.text);
        case K::Op: return "op " + std::string(t.text);
        case K::LParen: return "(";
        case K::RParen: return ")";
        case K::LBrace: return "{";
        case K::RBrace: return "}";
        case K::Comma: return ",";
        case K::Semi: return ";";
    }
    return "?";
}

// The tokens joined by " | ", or "error: " and the message.
std::string tokens_of(std::string_view text) {
    auto r = tokenize(text);
    // A lexical error replaces the whole list: no tokens read before it are shown.
    if (!r) return "error: " + r.error();
    std::string out;
    for (const Token& t : r->tokens) {
        if (!out.empty()) out += " | ";
        out += token_text(t);
    }
    return out;
}

// Declared ahead because list_text and tree_text call each other: arguments and array rows are
// lists of trees.
std::string tree_text(const Expr& e);

std::string list_text(std::span<const ExprPtr> items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + tree_text(*items[i]);
    return out;
}

// Nodes as S-expressions: (+ 1 2), (neg x), (% x), calls as NAME(args), arrays as
// {a,b;c}, names as name:Rate, unsupported nodes as !message, Missing as _.
std::string tree_text(const Expr& e) {
    using K = Expr::Kind;
    // Indexed by the numeric value of BinaryOp, so the order must match the enumerators. A
    // mismatch would print a wrong operator, not fail to compile.
    static const char* const kBinary[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">=", ":"};
    switch (e.kind) {
        case K::Num: return shortest(e.number);
        case K::Str: return "\"" + std::string(e.text()) + "\"";
        case K::Bool: return e.boolean ? "TRUE" : "FALSE";
        case K::Err: return std::string(error_text(e.error));
        case K::Missing: return "_";
        // The sheet lives outside the reference's corners in a node, so it is passed along
        // separately. In a token, ref() returns both together.
        case K::Ref: return ref_text(e.sheet(), e.ref.start, e.ref.end);
        case K::Name: return "name:" + std::string(e.text());
        case K::Unary: return std::string(e.unary_op == UnaryOp::Neg ? "(neg " : "(plus ") + tree_text(e.operand()) + ")";
        case K::Percent: return "(% " + tree_text(e.operand()) + ")";
        case K::Binary:
            return std::string("(") + kBinary[static_cast<int>(e.binary_op)] + " " + tree_text(e.left()) + " " +
                   tree_text(e.right()) + ")";
        case K::Call: return std::string(e.text()) + "(" + list_text(e.args()) + ")";
        case K::Array: {
            std::string out = "{";
            for (std::size_t i = 0; i < e.rows().size(); ++i) out += (i ? ";" : "") + list_text(e.rows()[i]);
            return out + "}";
        }
        case K::Struct: return "struct:" + std::string(e.table().value_or("")) + "[" + std::string(e.text()) + "]";
        case K::Unsupported: return "!" + std::string(e.text());
    }
    return "?";
}

std::string parsed(std::string_view text) {
    auto r = parse_formula(text);
    if (!r) return "error: " + r.error();
    // The first star opens the result and the second follows the pointer to the root node. The
    // tree is alive until r goes out of scope, after the text has been built.
    return tree_text(**r);
}

// Nodes on the longest root-to-leaf path, walked with an explicit stack.
int tree_height(const Expr& root) {
    // Depth counts nodes and starts at 1, so a lone number has height 1. The explicit stack keeps
    // the walk itself from recursing through a tree as deep as the parser allows.
    std::vector<std::pair<const Expr*, int>> stack{{&root, 1}};
    int best = 0;
    while (!stack.empty()) {
        auto [e, d] = stack.back();
        stack.pop_back();
        best = std::max(best, d);
        // The walk does not call operand(), left() or right(), so it reaches the children of
        // operators through args(). The heights expected below for sum and percent chains hold
        // only if args() lists those operands too.
        for (const auto& a : e->args()) stack.push_back({a.get(), d + 1});
        for (const auto& row : e->rows()) {
            for (const auto& a : row) stack.push_back({a.get(), d + 1});
        }
    }
    return best;
}

// A count of zero gives an empty string. The count must not be negative, because the cast for
// reserve would turn it into a huge size.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Holds strings, not character pointers, so that a row can contain a NUL byte, as one of the
// tokenizer error rows does.
struct Case {
    std::string text;
    std::string expected;
};

// ---------------------------------------------------------------------------
// Tokenizer

TEST(Tokenize, References) {
    // A reference written without spaces is one token, while spaces around the colon leave three.
    // Whole columns and rows get the missing bounds filled in as absolute ones, so A:A runs from
    // A$1 to A$1048576. A name that looks like a cell is a cell unless a parenthesis follows:
    // LOG10 against LOG10(2). Past column XFD or row 1048576, or with row 0, the text is just a
    // name. Corners keep the order they were written in.
    const Case cases[] = {
        {"A1:B2", "ref A1:B2"},
        {"A1 : B2", "ref A1 | op : | ref B2"},
        {"a1", "ref A1"},
        {"$a$1", "ref $A$1"},
        {"$A1:B$2", "ref $A1:B$2"},
        {"B2:A1", "ref B2:A1"},
        {"A:A", "ref A$1:A$1048576"},
        {"$b:c", "ref $B$1:C$1048576"},
        {"1:1", "ref $A1:$XFD1"},
        {"3:$1", "ref $A3:$XFD$1"},
        {"10:30", "ref $A10:$XFD30"},
        {"XFD1048576", "ref XFD1048576"},
        {"A01", "ref A1"},
        {"E5", "ref E5"},
        {"LOG10", "ref LOG10"},
        {"LOG10(2)", "id LOG10 | ( | num 2 | )"},
        {"A1B", "id A1B"},
        {"A0", "id A0"},
        {"A1048577", "id A1048577"},
        {"XFE1", "id XFE1"},
        {"ABCD1", "id ABCD1"},
        {"A1$", "error: bad char '$'"},
        {"A1:B", "ref A1 | op : | id B"},
        {"A1:B2:C3", "ref A1:B2 | op : | ref C3"},
        {"A1.5", "id A1.5"},
        {"A1+B1", "ref A1 | op + | ref B1"},
        {"A1&\"x\"", "ref A1 | op & | str x"},
        {"Sheet1!A1:B2", "ref Sheet1!A1:B2"},
        {"'It''s'!B3", "ref It's!B3"},
        {"'My Sheet'!$C$3", "ref My Sheet!$C$3"},
        {"Sheet1!C:C", "ref Sheet1!C$1:C$1048576"},
        {"Sheet1!Rate", "id Sheet1!Rate"},
        {"'My Sheet'!Rate", "id My Sheet!Rate"},
        {"Sheet1!#REF!", "err #REF!"},
        {"Sheet1:Sheet3!A1", "unsupported 3-D reference"},
        {"Sheet1:Sheet3!A1:B2+1", "unsupported 3-D reference | op + | num 1"},
        {"'Jan:Mar'!A1", "unsupported 3-D reference"},
        {"[Book1]Sheet1!A1", "unsupported external reference"},
        {"[Book 1]My Sheet!$A$1:B2*2", "unsupported external reference | op * | num 2"},
        {"'[Book1]Sheet1'!A1", "unsupported external reference"},
        {"[1]!Rate+1", "unsupported external reference | op + | num 1"},
        {"x:y", "ref X$1:Y$1048576"},
        {"ab.c:d", "id ab.c | op : | id d"},
        {"ab.c:d:e", "id ab.c | op : | ref D$1:E$1048576"},
        {"Rate:A1", "id Rate | op : | ref A1"},
    };
    // Two rows show how a colon chain is cut. In "ab.c:d" the dot rules out a column, so the colon
    // is an operator and d a name. In "ab.c:d:e" the same happens first, and the remaining d:e
    // then reads as a column range.
    for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.expected) << c.text;
}

TEST(Tokenize, LiteralsAndOperators) {
    // One leading = is dropped, and a second is an operator. An exponent counts only with digits
    // after it, so "1E" is the number 1 and the name E. Error literals end where their spelling
    // ends, which leaves "#N/A1" as an error and the number 1. The literal for the Unicode spaces
    // is split in pieces because a hex escape would otherwise take the following digit as part of
    // itself.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"=1", "num 1"},
        {"==1", "op = | num 1"},
        {"1.5", "num 1.5"},
        {".5", "num 0.5"},
        {"5.", "num 5"},
        {"2E5", "num 200000"},
        {"2e-1", "num 0.2"},
        {"1.5E+3", "num 1500"},
        {"1E", "num 1 | id E"},
        {"1e+", "num 1 | id e | op +"},
        {"1e400", "num inf"},
        {"00012", "num 12"},
        {"\"abc\"", "str abc"},
        {"\"\"", "str "},
        {"\"a\"\"b\"\"\"", "str a\"b\""},
        {"\"x\" & \"y\"", "str x | op & | str y"},
        {"#n/a", "err #N/A"},
        {"#N/A1", "err #N/A | num 1"},
        {"#div/0!", "err #DIV/0!"},
        {"#GETTING_DATA", "err #GETTING_DATA"},
        {"#NULL!#NUM!", "err #NULL! | err #NUM!"},
        {"1<=2>=3<>4<5>6=7", "num 1 | op <= | num 2 | op >= | num 3 | op <> | num 4 | op < | num 5 | op > | num 6 | op = | num 7"},
        {"1=<2", "num 1 | op = | op < | num 2"},
        {"1=>2", "num 1 | op = | op > | num 2"},
        {"1 == 2", "num 1 | op = | op = | num 2"},
        {"-+*/^&%:", "op - | op + | op * | op / | op ^ | op & | op % | op :"},
        {"({1,2;3})", "( | { | num 1 | , | num 2 | ; | num 3 | } | )"},
        {"SUM (A1)", "id SUM | ( | ref A1 | )"},
        {"TRUE", "id TRUE"},
        {"_xlfn.SUM(1)", "id _xlfn.SUM | ( | num 1 | )"},
        {"Größe+straße", "id Größe | op + | id straße"},
        {"\xE3\x80\x80" "1\xC2\xA0+\xE2\x80\xA8" "2", "num 1 | op + | num 2"},  // ideographic, no-break, line separator
        {"Table1[Col]", "struct Table1[Col]"},
        {"T[[#Headers],[Qty]:[Price]]", "struct T[[#Headers],[Qty]:[Price]]"},
        {"[#Headers]", "struct [#Headers]"},
        {"[@Qty]*2", "struct [@Qty] | op * | num 2"},
        {"[@Qty] x!A1", "struct [@Qty] | ref x!A1"},
        {"T[a']b]", "struct T[a']b]"},
        {"[Qty] + 1", "struct [Qty] | op + | num 1"},
        // Malformed UTF-8 reads as U+FFFD, inside literals and sheet names too.
        {"\"a\xFF\" & 1 &", "str a\xEF\xBF\xBD | op & | num 1 | op &"},
        {"'\xC0\xAF'!A1", "ref \xEF\xBF\xBD\xEF\xBF\xBD!A1"},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.expected) << c.text;
}

TEST(Tokenize, Errors) {
    const Case cases[] = {
        {"\"abc", "error: unterminated string"},
        {"\"a\"\"", "error: unterminated string"},
        {"'abc", "error: unterminated sheet name"},
        {"'abc'", "error: expected ! after sheet name"},
        {"'abc' !A1", "error: expected ! after sheet name"},
        {"'a b'!", "error: expected reference after !"},
        {"Sheet1!", "error: expected reference after !"},
        {"Sheet1!+1", "error: expected reference after !"},
        {"Sheet1 !A1", "error: bad char '!'"},
        {"T[abc", "error: unclosed ["},
        {"[a[b]", "error: unclosed ["},
        {"[a']", "error: unclosed ["},
        {"1..2", "error: bad number 1..2"},
        {".", "error: bad number ."},
        {"1.2.3e4", "error: bad number 1.2.3e4"},
        {"#FOO", "error: unknown error literal #FOO"},
        {"#ABCDEFGHIJKLMNOPQRSTU", "error: unknown error literal #ABCDEFGHIJKLMNO"},
        {"#ÄÖÜßÄÖÜßÄÖÜßÄÖÜßÄÖÜ", "error: unknown error literal #ÄÖÜßÄÖÜßÄÖÜßÄÖÜ"},
        {"#", "error: unknown error literal #"},
        {"@A1", "error: bad char '@'"},
        {"1+~2", "error: bad char '~'"},
        {"$", "error: bad char '$'"},
        {"]", "error: bad char ']'"},
        {"1 € 2", "error: bad char '€'"},
        {std::string("\0", 1), "error: bad char '\\u{0}'"},
        {"\x01", "error: bad char '\\u{1}'"},
        {"\x7f", "error: bad char '\\u{7f}'"},
        {"\xE2\x80\x8B", "error: bad char '\\u{200b}'"},  // zero-width space (a format character)
        {"\xF3\xB0\x80\x80", "error: bad char '\\u{f0000}'"},  // private use
        {"1+\xFF", "error: bad char '\xEF\xBF\xBD'"},  // invalid UTF-8 reads as U+FFFD
        {"1+\xC3", "error: bad char '\xEF\xBF\xBD'"},
        {"#N\xFF", "error: unknown error literal #N\xEF\xBF\xBD"},
        // A lexical error wins over any syntax error before it.
        {") \"abc", "error: unterminated string"},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens_of(c.text), c.expected) << c.text;
}

TEST(Tokenize, StringsAndNamesOfAnyLength) {
    // Long runs are single tokens, read in one pass.
    const std::string letters(1 << 20, 'x');
    auto r = tokenize(letters);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->tokens.size(), 1u);
    EXPECT_EQ(r->tokens[0].kind, Token::Kind::Ident);
    EXPECT_EQ(r->tokens[0].text.size(), letters.size());

    // Each piece is ab and a doubled quote, four bytes that become three, so about a quarter of
    // the text disappears while it is unescaped.
    const std::string quoted = "\"" + repeat("ab\"\"", 1 << 18) + "\"";
    r = tokenize(quoted);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->tokens.size(), 1u);
    EXPECT_EQ(r->tokens[0].text, repeat("ab\"", 1 << 18));

    const std::string digits(1 << 20, '7');
    r = tokenize(digits);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->tokens.size(), 1u);
    // A million digits is beyond the range of a double. The result is infinity and not an error,
    // the same as for 1e400.
    EXPECT_TRUE(std::isinf(r->tokens[0].number));

    const std::string sum = "1" + repeat("+1", 1 << 19);
    r = tokenize(sum);
    ASSERT_TRUE(r.has_value());
    // One number, then two tokens for each of the 2^19 repeats: 1 + 2 * 2^19 = 2^20 + 1.
    EXPECT_EQ(r->tokens.size(), (std::size_t(1) << 20) + 1);
}

TEST(Tokenize, TextsOutliveMovesOfTheList) {
    // Unescaped strings and quoted qualified names are owned by the list.
    std::optional<TokenList> kept;
    {
        // Picks texts that cannot be plain slices of the input: a doubled quote, a sheet name
        // whose quotes are dropped before the !, and a doubled apostrophe.
        auto r = tokenize("\"say \"\"hi\"\"\" & 'My Sheet'!Rate & 'it''s'!A1");
        ASSERT_TRUE(r.has_value());
        // The list is moved out and the original destroyed at the end of this block, so a text
        // still pointing into the old object would now dangle.
        kept = std::move(*r);
    }
    ASSERT_EQ(kept->tokens.size(), 5u);
    // Short strings usually keep their characters inside the string object, so moving one moves
    // the characters as well. These texts are that short, which makes the checks sensitive to
    // views into a moved string.
    EXPECT_EQ(kept->tokens[0].text, "say \"hi\"");
    EXPECT_EQ(kept->tokens[2].text, "My Sheet!Rate");
    EXPECT_EQ(kept->tokens[4].ref().sheet, "it's");
}

// ---------------------------------------------------------------------------
// Parser

TEST(Parse, Trees) {
    // Unary minus binds tighter than ^, so -2^2 is (-2)^2 = 4, and ^ groups to the left, so 2^3^2
    // is 8^2 = 64 and not 2^9 = 512. A percent sign applies after a unary minus but before ^. The
    // range colon as an operator binds tightest: "-A1 : B2" negates the range, not A1.
    const Case cases[] = {
        {"1", "1"},
        {"=1", "1"},
        {"1+2*3", "(+ 1 (* 2 3))"},
        {"1*2+3", "(+ (* 1 2) 3)"},
        {"(1+2)*3", "(* (+ 1 2) 3)"},
        {"((((1))))", "1"},
        {"-2^2", "(^ (neg 2) 2)"},
        {"2^3^2", "(^ (^ 2 3) 2)"},
        {"2^-1", "(^ 2 (neg 1))"},
        {"1=1=1", "(= (= 1 1) 1)"},
        {"1-2-3", "(- (- 1 2) 3)"},
        {"8/4/2", "(/ (/ 8 4) 2)"},
        {"-A1:B2", "(neg A1:B2)"},
        {"-A1 : B2", "(neg (: A1 B2))"},
        {"A1:B2:C3", "(: A1:B2 C3)"},
        {"-5%", "(% (neg 5))"},
        {"50%%", "(% (% 50))"},
        {"-A1%", "(% (neg A1))"},
        {"2^50%", "(^ 2 (% 50))"},
        {"1+2&3", "(& (+ 1 2) 3)"},
        {"1&2=3&4", "(= (& 1 2) (& 3 4))"},
        {"1<>2", "(<> 1 2)"},
        {"1<=2", "(<= 1 2)"},
        {"1>=2", "(>= 1 2)"},
        {"1<2", "(< 1 2)"},
        {"1>2", "(> 1 2)"},
        {"--A1", "(neg (neg A1))"},
        {"+A1", "(plus A1)"},
        {"- - 1", "(neg (neg 1))"},
        {"\"a\"\"b\"", "\"a\"b\""},
        {"#N/A", "#N/A"},
        {"Sheet1!#REF!", "#REF!"},
        {"true", "TRUE"},
        {"False", "FALSE"},
        {"TRUE()", "TRUE()"},
        {"Rate", "name:Rate"},
        {"Sheet1!Rate*2", "(* name:Sheet1!Rate 2)"},
        {"'It''s'!B3", "It's!B3"},
        {"SUM()", "SUM()"},
        {"sum(1)", "SUM(1)"},
        {"_xlfn.SUM(1)", "SUM(1)"},
        {"_XLFN._xlws.sort(A1:B2)", "SORT(A1:B2)"},
        {"_xlfn.", "name:_xlfn."},
        {"Größe(1)", "GRößE(1)"},
        {"IF(A1,,2)", "IF(A1,_,2)"},
        {"f(1,)", "F(1,_)"},
        {"F(,)", "F(_,_)"},
        {"F(,1)", "F(_,1)"},
        {"SUM (1, 2)", "SUM(1,2)"},
        {"IF(A1>0,SUM(B1:B3),-1)", "IF((> A1 0),SUM(B1:B3),(neg 1))"},
        {"{1,2;3,4}", "{1,2;3,4}"},
        {"{1,2;3}", "{1,2;3}"},
        {"{-1,\"a\";TRUE,#N/A}", "{(neg 1),\"a\";TRUE,#N/A}"},
        {"{1+1}", "{(+ 1 1)}"},
        {"(A1,B1)", "!reference union"},
        {"SUM((A1,B1))", "SUM(!reference union)"},
        {"SUM((A1,(B1,C1)),2)", "SUM(!reference union,2)"},
        {"(A1,B1)+(C1)", "(+ !reference union C1)"},
        {"T[Col]", "struct:T[Col]"},
        {"SUM([@Qty])", "SUM(struct:[@Qty])"},
        {"Sheet1:Sheet3!A1", "!3-D reference"},
        {"SUM([Book1]Sheet1!A1)", "SUM(!external reference)"},
        {"1e400", "inf"},
    };
    // Function names lose their _xlfn. and _xlws. prefixes and are upper-cased in ASCII only,
    // hence GRößE. A prefix with nothing behind it stays an ordinary name. TRUE is a constant
    // without parentheses and a call with them. A comma in a plain group makes a union node, which
    // is why SUM((A1,B1)) has one argument, while an empty argument is kept as Missing.
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Parse, Errors) {
    // In this message a number is written in full without an exponent: its shortest digits, filled
    // up with zeros. The same rule turns 123456789012345678901 into 123456789012345680000.
    const std::string zeros300 = "1" + std::string(300, '0');
    // The message depends on where parsing stops. If the text ends where an operand is due, the
    // formula is incomplete; if it ends after a complete operand in a group or call, the closing
    // parenthesis is missing. A leftover token is named by its kind. Array errors print the token
    // in another notation, with numbers from 0.0001 up to below 1e16 in plain form with a decimal
    // point, and an exponent outside that range, so 0.0001 stays as it is and 0.00001 becomes
    // 1e-5.
    const Case cases[] = {
        {"", "error: The formula is incomplete"},
        {"=", "error: The formula is incomplete"},
        {"1+", "error: The formula is incomplete"},
        {"-", "error: The formula is incomplete"},
        {"SUM(", "error: The formula is incomplete"},
        {"SUM(1,", "error: The formula is incomplete"},
        {"(1", "error: Missing closing parenthesis"},
        {"SUM(1", "error: Missing closing parenthesis"},
        {"(1 2)", "error: Expected ) but found number 2"},
        {"(1;", "error: Expected ) but found \";\""},
        {"SUM(1 2)", "error: Expected , or ) but found number 2"},
        {"SUM(1}", "error: Expected , or ) but found \"}\""},
        {"1 2", "error: Unexpected number 2 in formula"},
        {"1 0.5", "error: Unexpected number 0.5 in formula"},
        {"1 1e300", "error: Unexpected number " + zeros300 + " in formula"},
        {"1 0.1", "error: Unexpected number 0.1 in formula"},
        {"1 1e-7", "error: Unexpected number 0.0000001 in formula"},
        {"1 123456789012345678901", "error: Unexpected number 123456789012345680000 in formula"},
        {"1 1e400", "error: Unexpected number inf in formula"},
        {"A1 B1", "error: Unexpected cell reference in formula"},
        {"1 \"ab\"", "error: Unexpected text \"ab\" in formula"},
        {"1 #N/A", "error: Unexpected #N/A in formula"},
        {"1 x", "error: Unexpected \"x\" in formula"},
        {"1 T[a]", "error: Unexpected table reference in formula"},
        {"1 Sheet1:Sheet2!A1", "error: Unexpected 3-D reference in formula"},
        {"1 [B]S!A1", "error: Unexpected external reference in formula"},
        {"1)", "error: Unexpected \")\" in formula"},
        {"1,2", "error: Unexpected \",\" in formula"},
        {"*3", "error: Unexpected \"*\" in formula"},
        {"1+*2", "error: Unexpected \"*\" in formula"},
        {"%", "error: Unexpected \"%\" in formula"},
        {")", "error: Unexpected \")\" in formula"},
        {"{}", "error: Unexpected \"}\" in formula"},
        {"{1,}", "error: Unexpected \"}\" in formula"},
        {";", "error: Unexpected \";\" in formula"},
        {"1=<2", "error: Unexpected \"<\" in formula"},
        {"==1", "error: Unexpected \"=\" in formula"},
        {"(A1,B1", "error: unclosed union"},
        {"(A1,(B1)", "error: unclosed union"},
        {"{1 2}", "error: bad array constant at Some(Num(2.0))"},
        {"{1,2", "error: bad array constant at None"},
        {"{1 0.5}", "error: bad array constant at Some(Num(0.5))"},
        {"{1 1e300}", "error: bad array constant at Some(Num(1e300))"},
        {"{1 1.5e-7}", "error: bad array constant at Some(Num(1.5e-7))"},
        {"{1 0.0001}", "error: bad array constant at Some(Num(0.0001))"},
        {"{1 0.00001}", "error: bad array constant at Some(Num(1e-5))"},
        {"{1 1e15}", "error: bad array constant at Some(Num(1000000000000000.0))"},
        {"{1 1e16}", "error: bad array constant at Some(Num(1e16))"},
        {"{1 0}", "error: bad array constant at Some(Num(0.0))"},
        {"{1 1e400}", "error: bad array constant at Some(Num(inf))"},
        {"{1 \"a\"\"b\\\"}", "error: bad array constant at Some(Str(\"a\\\"b\\\\\"))"},
        {"{1 x}", "error: bad array constant at Some(Ident(\"x\"))"},
        {"{1 )}", "error: bad array constant at Some(RParen)"},
        {"{1 (}", "error: bad array constant at Some(LParen)"},
        {"{1 {}", "error: bad array constant at Some(LBrace)"},
        {"{1 #N/A}", "error: bad array constant at Some(Err(NA))"},
        {"{1 #div/0!}", "error: bad array constant at Some(Err(Div0))"},
        {"{1 T[x]}", "error: bad array constant at Some(Struct(Some(\"T\"), \"x\"))"},
        {"{1 [@x]}", "error: bad array constant at Some(Struct(None, \"@x\"))"},
        {"{1 Sheet1:Sheet2!A1}", "error: bad array constant at Some(Unsupported(\"3-D reference\"))"},
        {"{1 A1}",
         "error: bad array constant at Some(Ref(RefExpr { sheet: None, start: CellRef { row: 0, col: 0, row_abs: "
         "false, col_abs: false }, end: CellRef { row: 0, col: 0, row_abs: false, col_abs: false } }))"},
        {"{1 'S'!$B$3:C4}",
         "error: bad array constant at Some(Ref(RefExpr { sheet: Some(\"S\"), start: CellRef { row: 2, col: 1, "
         "row_abs: true, col_abs: true }, end: CellRef { row: 3, col: 2, row_abs: false, col_abs: false } }))"},
        // Tokenizer messages come through unchanged, before any syntax error.
        {") \"abc", "error: unterminated string"},
        {"@A1", "error: bad char '@'"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.expected) << c.text;
}

TEST(Parse, DescribesEveryPunctuation) {
    // The 1 is already a complete formula, so whichever mark follows is left over and gets named.
    // Even an opening parenthesis is refused here, because a number cannot be called.
    for (const char* p : {"(", ")", "{", "}", ",", ";"}) {
        EXPECT_EQ(parsed(std::string("1") + p), std::string("error: Unexpected \"") + p + "\" in formula") << p;
    }
}

// ---------------------------------------------------------------------------
// Nesting

const std::string kTooDeep = "error: The formula is nested too deeply";

TEST(Nesting, HugeInputsAreRefusedCleanly) {
    const int n = 100000;
    // Nothing is closed and no operand follows, yet the depth message is expected and not the one
    // for an incomplete formula. The limit has to stop the parser before it reaches the end of the
    // text.
    EXPECT_EQ(parsed(std::string(n, '(')), kTooDeep);
    EXPECT_EQ(parsed(std::string(n, '(') + "1" + std::string(n, ')')), kTooDeep);
    EXPECT_EQ(parsed(std::string(n, '-') + "1"), kTooDeep);
    EXPECT_EQ(parsed(std::string(n, '{') + "1"), kTooDeep);
    EXPECT_EQ(parsed(repeat("F(", n) + "1" + std::string(n, ')')), kTooDeep);
    // A left-grouped chain can be built in a loop without recursion, but each operator still adds
    // a level to the tree. The 4,999 additions make a height of 5,000, which is over the limit, so
    // trees that grow without nested brackets are counted as well.
    EXPECT_EQ(parsed("1" + repeat("+1", 4999)), kTooDeep);
    EXPECT_EQ(parsed("1" + std::string(n, '%')), kTooDeep);
    EXPECT_EQ(parsed("1" + repeat("^1", n)), kTooDeep);
    EXPECT_EQ(parsed(repeat("1+(", n) + "1" + std::string(n, ')')), kTooDeep);
}

TEST(Nesting, TheLimitIsTheTreeHeightAndTheRecursionDepth) {
    const int limit = kMaxFormulaNesting;
    struct Deep {
        std::string name;
        std::string text;     // nests exactly `limit` deep
        std::string deeper;   // one more
        int height;           // of the accepted tree
    };
    // Each added operator, call or brace is one level above the innermost 1, so limit - 1 of them
    // give a height of exactly the limit. The right-nested sums use up the limit twice as fast,
    // one level for the operator and one for the group, but only the operator leaves a node. Hence
    // half as many repeats are accepted and the tree is half as high.
    const Deep cases[] = {
        {"sum chain", "1" + repeat("+1", limit - 1), "1" + repeat("+1", limit), limit},
        {"percent chain", "1" + std::string(limit - 1, '%'), "1" + std::string(limit, '%'), limit},
        {"unary minus", std::string(limit - 1, '-') + "1", std::string(limit, '-') + "1", limit},
        {"calls", repeat("F(", limit - 1) + "1" + std::string(limit - 1, ')'),
         repeat("F(", limit) + "1" + std::string(limit, ')'), limit},
        {"arrays", std::string(limit - 1, '{') + "1" + std::string(limit - 1, '}'),
         std::string(limit, '{') + "1" + std::string(limit, '}'), limit},
        {"right-nested sums", repeat("1+(", limit / 2 - 1) + "1" + std::string(limit / 2 - 1, ')'),
         repeat("1+(", limit / 2) + "1" + std::string(limit / 2, ')'), limit / 2},
        // Parentheses leave no node, but each group is one level of recursion.
        {"parentheses", std::string(limit - 1, '(') + "1" + std::string(limit - 1, ')'),
         std::string(limit, '(') + "1" + std::string(limit, ')'), 1},
    };
    for (const Deep& c : cases) {
        auto r = parse_formula(c.text);
        // The streamed part, r.error() included, is evaluated only when the assertion fails, so an
        // accepted formula is not asked for its error.
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        // Checking the height as well as the acceptance shows whether the rows sit exactly at the
        // limit or merely below it.
        EXPECT_EQ(tree_height(**r), c.height) << c.name;
        EXPECT_EQ(parsed(c.deeper), kTooDeep) << c.name;
    }
}

TEST(Nesting, WideFormulasHaveNoLimit) {
    // Far more siblings than the nesting limit allows levels. Arguments and array rows lie side by
    // side and must not count as depth. The extra 1 in the sizes is the last item, which has no
    // separator after it.
    const int n = 100000;
    auto r = parse_formula("SUM(" + repeat("1,", n) + "1)");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->args().size(), std::size_t(n) + 1);
    r = parse_formula("{" + repeat("1;", n) + "1}");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->rows().size(), std::size_t(n) + 1);
    // Many arguments each just under the limit: the height is the deepest one's.
    const std::string product = "(" + repeat("1*", kMaxFormulaNesting - 2) + "1)";
    // One product holds limit - 1 ones, so its tree is limit - 1 high and the call above it
    // reaches exactly the limit. A depth counter that was not reset between arguments would refuse
    // the second product.
    r = parse_formula("SUM(" + repeat(product + ",", 100) + "1)");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(tree_height(**r), kMaxFormulaNesting);
}

}  // namespace
}  // namespace kelvo
