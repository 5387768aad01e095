/*
 * Checks CSV writing, separator sniffing and reading by comparing exact bytes, chosen separators,
 * parsed tables and error messages. Round trips tie the three together: a table is written, its
 * separator is guessed from the text, and it is read back both with that guess and with the
 * separator given. Tables of small inputs then pin down each part, and the limit tests probe the
 * last accepted size and the first refused one. Messages are compared in full, so rewording one
 * means changing it here too. The tests share helpers and a sample table but no state, and can run
 * in any order.
 */
#include "io-csv/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kelvo::csv {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// Fields that a careless writer or reader would get wrong.
Table awkward_table() {
    // The reader drops a byte-order mark at the start of its input, so the first field keeps its
    // own mark only if the writer quotes it. The rows holding one empty field are written as blank
    // lines; one comes last, where a reader could mistake it for the end of the file.
    return {
        {"\xEF\xBB\xBF" "starts with a byte-order mark", "plain", ""},
        {"", " ", " lead", "trail ", "in side"},
        {"a,b", "a\tb", "a;b", "a|b"},
        {"\"", "\"\"", "say \"hi\"", "\"quoted start", "mid\"quote", "end\""},
        {"line1\nline2", "cr\rhere", "crlf\r\nend", "\r\n", "\n\n"},
        {""},
        {"\xC3\xA9 \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "x"},
        {"trailing,\n", "\"a,b\",c"},
        {""},
    };
}

TEST(CsvRoundTrip, AwkwardFieldsWithEachSeparator) {
    const Table table = awkward_table();
    // The table has fields containing each of the four separators, so every pass quotes a
    // different set of fields and leaves the other separators bare.
    for (const char sep : {',', '\t', ';', '|'}) {
        const std::string text = write_csv(table, sep);
        const auto forced = read_csv(text, sep);
        ASSERT_TRUE(forced.has_value()) << forced.error();
        EXPECT_EQ(*forced, table) << "separator " << int(sep);
        // The written quoting must not mislead the sniffer either.
        EXPECT_EQ(sniff_separator(text), sep) << "separator " << int(sep);
        // Without a separator argument the reader picks one itself.
        const auto sniffed = read_csv(text);
        ASSERT_TRUE(sniffed.has_value()) << sniffed.error();
        EXPECT_EQ(*sniffed, table) << "separator " << int(sep);
    }
}

TEST(CsvRoundTrip, OneColumnAndEmpty) {
    // Each separator occurs in just one of these rows, so the reader must not split on it. The
    // blank line written for the empty field must come back as a row.
    const Table one_column = {{"a,b"}, {""}, {"c\td"}, {"x;y|z"}};
    const auto back = read_csv(write_csv(one_column));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, one_column);

    // No rows means no bytes at all, whereas one row with one empty field is a line break.
    EXPECT_EQ(write_csv({}), "");
    const auto empty = read_csv(write_csv({}));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

// A field is quoted when it holds the separator in use, a quote or a line break, when it begins or
// ends with a space, or when it begins with a byte-order mark. Another separator or an inner space
// does not call for quotes.
TEST(CsvWrite, QuotesOnlyWhenNeeded) {
    struct Case {
        Row row;
        char sep;
        std::string_view line;
    };
    // Inner quotes are doubled and then wrapped: a field of two quotes becomes four, plus the
    // outer pair, six in all. A row without fields writes the same line as a row with one empty
    // field, so the two cannot be told apart when read back.
    const Case cases[] = {
        {{"a", "b"}, ',', "a,b\r\n"},
        {{"a,b"}, ',', "\"a,b\"\r\n"},
        {{"a,b"}, ';', "a,b\r\n"},
        {{"a;b"}, ';', "\"a;b\"\r\n"},
        {{"a\tb"}, ',', "a\tb\r\n"},
        {{"a\tb"}, '\t', "\"a\tb\"\r\n"},
        {{"say \"hi\""}, ',', "\"say \"\"hi\"\"\"\r\n"},
        {{"5'11\""}, ',', "\"5'11\"\"\"\r\n"},
        {{"\"\""}, ',', "\"\"\"\"\"\"\r\n"},
        {{" x", "x ", "x y"}, ',', "\" x\",\"x \",x y\r\n"},
        {{"a\nb", "a\rb"}, ',', "\"a\nb\",\"a\rb\"\r\n"},
        {{"\xEF\xBB\xBFx"}, ',', "\"\xEF\xBB\xBFx\"\r\n"},
        {{""}, ',', "\r\n"},
        {{}, ',', "\r\n"},
        {{"", ""}, '|', "|\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(write_csv({c.row}, c.sep), c.line) << c.line;
}

// The row is added after what the buffer already holds. The byte-order mark must be quoted here as
// well, although it no longer lands at the start of the text, or the bytes would differ from the
// whole-table writer's.
TEST(CsvWrite, AppendRowMatchesWholeTable) {
    const Table table = awkward_table();
    std::string streamed = "already here\r\n";
    for (const Row& row : table) {
        // The views point into `row`, which outlives the call.
        const std::vector<std::string_view> views(row.begin(), row.end());
        append_csv_row(streamed, views, ';');
    }
    EXPECT_EQ(streamed, "already here\r\n" + write_csv(table, ';'));
}

// '\0' stands for no separator, meaning the text has one column. A separator is judged by how many
// records agree on the same number of fields, with quoted text left out of the count.
TEST(CsvSniff, ChoosesSeparator) {
    struct Case {
        std::string_view text;
        char sep;
    };
    // Ten lines fill the sample exactly, so the comma rows added further down start just outside
    // it.
    const std::string ten_semicolon_lines = repeat("a;b\n", 10);
    // In the price list, commas give 1, 2, 1 and 2 fields while semicolons give 2 in all four
    // lines, so the semicolon wins. In "a;b;c,d" both are regular, but the semicolon makes three
    // fields against two. In "a,b;c" both make two, and the fixed order decides for the comma.
    const Case cases[] = {
        {"a,b,c\n1,2,3\n", ','},
        {"a\tb\tc\n1\t2\t3\n", '\t'},
        {"a;b;c\n1;2;3\n", ';'},
        {"a|b|c\n1|2|3\n", '|'},
        {"a,b,c", ','},
        // One column: nothing splits, or the splits are the exception.
        {"", '\0'},
        {"one\ntwo\nthree\n", '\0'},
        {"name\nSmith, John\nDoe\n", '\0'},
        // Separators inside quotes must not count.
        {"\"a;b;c\",1\n\"d;e;f\",2\n", ','},
        {"1,\"a;b;c\"\n2,\"d;e;f\"\n", ','},
        {"id;note\n1;\"x, y, z\"\n2;\"p, q, r\"\n", ';'},
        {"a,\"b\tc\td\"\nx,\"y\tz\tw\"\n", ','},
        {"1,\"a;b\"\n2,\"c;d\",x\n3,\"e;f\"\n", ','},
        {"a|\"x,y\ny,z\"\nb|\"p,q\"\n", '|'},
        // Decimal commas vary per row; the semicolons do not.
        {"name;price\nTea;1,50\nCoffee;2\nCake;3,25\n", ';'},
        // Equally consistent: more fields wins, then tab, comma, semicolon, pipe.
        {"a;b;c,d\ne;f;g,h\n", ';'},
        {"a,b;c\nd,e;f\n", ','},
        {"a\tb,c\nd\te,f\n", '\t'},
        {"a;b|c\nd;e|f\n", ';'},
        // The most common count wins even when rows are ragged.
        {"a,b,c\n1,2\n3,4\n", ','},
        // Blank lines are not sampled.
        {"\n\r\na,b\n\nc,d\n", ','},
    };
    for (const Case& c : cases) EXPECT_EQ(sniff_separator(c.text), c.sep) << c.text;

    // Only the first ten records are sampled: over the whole text the commas
    // would agree in more rows.
    EXPECT_EQ(sniff_separator(ten_semicolon_lines + repeat("a,b,c\n", 20)), ';');
}

// LF, CRLF and a lone CR each end a record, even when mixed in one text. A line end after the last
// record adds no row, but a blank line is a row with one empty field. Spaces are kept, and rows
// may differ in length.
TEST(CsvRead, RecordsAndQuoting) {
    struct Case {
        std::string_view text;
        Table rows;
    };
    // In `"",""""` the second field is an opening quote, a doubled quote that yields one
    // character, and a closing quote. The literals with a byte-order mark are split before `a`,
    // because a hex escape takes in every hex digit that follows and `a` is one.
    const Case cases[] = {
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        {"a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
        {"a\n\nb\n", {{"a"}, {""}, {"b"}}},
        {"a\r\n\r\n", {{"a"}, {""}}},
        {"\n", {{""}}},
        {"a,\n", {{"a", ""}}},
        {",", {{"", ""}}},
        {" a , b ", {{" a ", " b "}}},
        {"a,b,c\n1\n2,3,4,5\n", {{"a", "b", "c"}, {"1"}, {"2", "3", "4", "5"}}},
        {"\"a,b\",c\n", {{"a,b", "c"}}},
        {"\"line1\r\nline2\",x\r\n", {{"line1\r\nline2", "x"}}},
        {"\"l1\nl2\rl3\"\ny", {{"l1\nl2\rl3"}, {"y"}}},
        {"\"say \"\"hi\"\"\"", {{"say \"hi\""}}},
        {"\"\",\"\"\"\"", {{"", "\""}}},
        // Quotes that do not open a field are text.
        {"5'11\",180", {{"5'11\"", "180"}}},
        {"ab\"c\"d,e", {{"ab\"c\"d", "e"}}},
        // Text after a closing quote is kept.
        {"\"ab\"cd,e", {{"abcd", "e"}}},
        {"\"ab\" ,e", {{"ab ", "e"}}},
        // A quote never closed takes the rest of the input.
        {"\"abc,def\nghi", {{"abc,def\nghi"}}},
        {"a,\"open \"\" x\n", {{"a", "open \" x\n"}}},
        {"a,\"", {{"a", ""}}},
        // The byte-order mark is not part of the first field.
        {"\xEF\xBB\xBF" "a,b\n", {{"a", "b"}}},
        {"\xEF\xBB\xBF\"a\",b", {{"a", "b"}}},
        {"\xC3\xA9,\xE6\x97\xA5\xE6\x9C\xAC,\xF0\x9F\x98\x80", {{"\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80"}}},
    };
    for (const Case& c : cases) {
        // Giving the comma keeps sniffing out of this test, so a failure here points at the record
        // and quote rules.
        const auto rows = read_csv(c.text, ',');
        ASSERT_TRUE(rows.has_value()) << c.text << ": " << rows.error();
        EXPECT_EQ(*rows, c.rows) << c.text;
    }
}

// Empty input is a success with no rows, not an error, and a lone byte-order mark counts as empty.
TEST(CsvRead, EmptyInput) {
    for (const std::string_view text : {""sv, "\xEF\xBB\xBF"sv}) {
        const auto sniffed = read_csv(text);
        ASSERT_TRUE(sniffed.has_value()) << sniffed.error();
        EXPECT_TRUE(sniffed->empty());
        const auto forced = read_csv(text, '\t');
        ASSERT_TRUE(forced.has_value()) << forced.error();
        EXPECT_TRUE(forced->empty());
    }
}

TEST(CsvRead, ForcedSeparator) {
    // A .tsv file is read with tabs even where commas look more regular.
    const auto tsv = read_csv("a,b,c\td\n1,2,3\t4\n", '\t');
    ASSERT_TRUE(tsv.has_value()) << tsv.error();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(*tsv, (Table{{"a,b,c", "d"}, {"1,2,3", "4"}}));
    const auto sniffed = read_csv("a,b,c\td\n1,2,3\t4\n");
    ASSERT_TRUE(sniffed.has_value()) << sniffed.error();
    // Both separators are regular here, but commas make three fields per row against two for tabs,
    // so sniffing picks the comma.
    EXPECT_EQ(*sniffed, (Table{{"a", "b", "c\td"}, {"1", "2", "3\t4"}}));

    // Passing '\0' turns splitting off but leaves quoting on: the line break inside the quotes
    // does not end the record, and ",e" is joined to the field as text after a closing quote.
    const auto one_column = read_csv("a,b\n\"c\nd\",e\n", '\0');
    ASSERT_TRUE(one_column.has_value()) << one_column.error();
    EXPECT_EQ(*one_column, (Table{{"a,b"}, {"c\nd,e"}}));

    // Where char is signed, '\xE9' is negative, so a check for values above 127 alone would let it
    // through. The number is printed because the line breaks would not be readable in a message.
    for (const char bad : {'"', '\r', '\n', '\xE9'}) {
        const auto rows = read_csv("a,b", bad);
        ASSERT_FALSE(rows.has_value()) << int(bad);
        EXPECT_EQ(rows.error(),
                  "The separator must be an ASCII character other than a quote or a line break.");
    }
}

// Input that is not text is refused with the same message whether or not a separator is given. A
// zero byte is valid UTF-8, which is why it has a message of its own.
TEST(CsvRead, RejectsNonText) {
    struct Case {
        std::string_view bytes;
        std::string_view error;
    };
    constexpr std::string_view kNotUtf8 = "The file is not UTF-8 text.";
    // The sv suffix matters for the rows with zero bytes: a view built from a plain literal would
    // end at the first one. The UTF-16 rows also contain bytes that fail the other two checks, so
    // the leading FF FE or FE FF has to be recognised before those are reported.
    const Case cases[] = {
        {"a,\xFF", kNotUtf8},
        {"\x80", kNotUtf8},                     // continuation byte without a lead
        {"\xC0\xAF", kNotUtf8},                 // overlong "/"
        {"\xE0\x80\xAF", kNotUtf8},             // overlong "/"
        {"\xED\xA0\x80", kNotUtf8},             // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", kNotUtf8},         // past U+10FFFF
        {"abc\xE2\x82", kNotUtf8},              // cut short at the end
        {"\xE2\x82,x", kNotUtf8},               // cut short in the middle
        {"\xEF\xBB\xBF\xFF", kNotUtf8},         // byte-order mark, then not UTF-8
        {"\"quoted \xC3\"", kNotUtf8},
        {"a,b\0c"sv, "The file is not a text file."},
        {"\0"sv, "The file is not a text file."},
        {"\xFF\xFE" "a\0,\0b\0"sv, "The file is not UTF-8 text (it is UTF-16)."},
        {"\xFE\xFF\0a\0,\0b"sv, "The file is not UTF-8 text (it is UTF-16)."},
    };
    for (const Case& c : cases) {
        const auto sniffed = read_csv(c.bytes);
        ASSERT_FALSE(sniffed.has_value()) << c.bytes;
        EXPECT_EQ(sniffed.error(), c.error) << c.bytes;
        const auto forced = read_csv(c.bytes, ',');
        ASSERT_FALSE(forced.has_value()) << c.bytes;
        EXPECT_EQ(forced.error(), c.error) << c.bytes;
    }
    // Valid multi-byte text at the edges of each range is accepted.
    const auto edges = read_csv("\xC2\x80,\xDF\xBF,\xE0\xA0\x80,\xED\x9F\xBF,\xEE\x80\x80,\xF0\x90\x80\x80,\xF4\x8F\xBF\xBF", ',');
    ASSERT_TRUE(edges.has_value()) << edges.error();
    // The fields are U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF: the ends of the
    // two-, three- and four-byte ranges and the neighbours of the surrogate gap.
    EXPECT_EQ(edges->at(0).size(), 7u);
}

// Owns its text, since many of the inputs are built at run time. Writing {} for the limits takes
// the defaults.
struct LimitCase {
    std::string text;
    Limits limits;
    std::string error;  // empty when the text is within the limits
};

void check_limits(const std::vector<LimitCase>& cases) {
    for (const LimitCase& c : cases) {
        const auto rows = read_csv(c.text, ',', c.limits);
        // Some inputs run to a megabyte, so failure messages show only the first 40 bytes.
        const std::string shown = c.text.substr(0, 40);
        if (c.error.empty()) {
            // The streamed part is evaluated only when the check fails, so error() is not called
            // on a result that holds rows.
            EXPECT_TRUE(rows.has_value()) << shown << ": " << rows.error();
        } else {
            // ASSERT leaves only this helper, skipping the remaining cases but not the rest of the
            // calling test. It also needs the function to return void.
            ASSERT_FALSE(rows.has_value()) << shown;
            EXPECT_EQ(rows.error(), c.error) << shown;
        }
    }
}

// Rows are counted as records: a line break inside quotes does not add one, and neither does the
// final line end. A blank line does, so "a\nb\nc\n\n" is four rows. The limit 1,234 shows that
// messages group digits in threes.
TEST(CsvLimits, Rows) {
    const Limits three{.max_rows = 3};
    const Limits odd{.max_rows = 1'234};
    check_limits({
        {"a\nb\nc", three, ""},
        {"a\nb\nc\r\n", three, ""},
        {"a\nb\n\"c\nstill c\"\n", three, ""},
        {"a\nb\nc\nd", three, "The file has more than 3 rows."},
        {"a\nb\nc\n\n", three, "The file has more than 3 rows."},
        {repeat("x\n", 1'234), odd, ""},
        {repeat("x\n", 1'235), odd, "The file has more than 1,234 rows."},
    });
}

// A bare line break is already a row, so about a megabyte of input is enough to go one past the
// default.
TEST(CsvLimits, RowsAtTheDefault) {
    // Fails only on the last line, after every row up to the limit was accepted.
    check_limits({{repeat("\n", 1'048'577), {}, "The file has more than 1,048,576 rows."}});
}

// A row has one field more than it has separators outside quotes, so 16,383 commas make exactly
// 16,384 fields. A trailing comma counts too: "c,d,e,f," has a fifth, empty field. Rows are
// numbered from 1 in the message.
TEST(CsvLimits, FieldsPerRow) {
    const Limits four{.max_fields = 4};
    check_limits({
        {"a,b,c,d\n1,2,3,4", four, ""},
        {"a,b,c,d,e", four, "Row 1 has more than 4 fields."},
        {"a\nb\nc,d,e,f,", four, "Row 3 has more than 4 fields."},
        {"\"a,b,c,d,e\",f", four, ""},
        {repeat(",", 16'383), {}, ""},
        {repeat(",", 16'384), {}, "Row 1 has more than 16,384 fields."},
    });
}

// Length is counted in UTF-16 units, not bytes: 32,767 two-byte letters fit. 16,383 emoji and one
// letter make 2 × 16,383 + 1 = 32,767 units and fit, while 16,384 emoji make 32,768 and do not.
TEST(CsvLimits, FieldLengthInUtf16Units) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string e_acute = "\xC3\xA9";        // one unit, two bytes
    const std::string too_long = "A field in row 1 is longer than 32,767 characters.";
    // Text after a closing quote adds to the same field, so 32,766 letters and "yz" are one too
    // many. The two inputs of 40,000 letters pass the limit at the same point but get different
    // messages, depending on whether a closing quote comes later. The limit is per field:
    // "abcd,efgh" fits a limit of 4.
    check_limits({
        {std::string(32'767, 'x'), {}, ""},
        {std::string(32'768, 'x'), {}, too_long},
        {"a,b\nc," + std::string(32'768, 'x'), {}, "A field in row 2 is longer than 32,767 characters."},
        {repeat(e_acute, 32'767), {}, ""},
        {repeat(emoji, 16'383) + "x", {}, ""},
        {repeat(emoji, 16'384), {}, too_long},
        // Quoted text counts as read: a doubled quote is one character.
        {"\"" + std::string(32'766, 'x') + "\"\"\"", {}, ""},
        {"\"" + std::string(32'767, 'x') + "\"\"\"", {}, too_long},
        {"\"" + std::string(32'766, 'x') + "\"yz", {}, too_long},
        {"\"" + std::string(40'000, 'x') + "\",", {}, too_long},
        {"a\n\"" + std::string(40'000, 'x'), {},
         "A field in row 2 is longer than 32,767 characters (its opening quote is never closed)."},
        {"abcd,efgh", {.max_field_units = 4}, ""},
        {"abcd,efghi", {.max_field_units = 4}, "A field in row 1 is longer than 4 characters."},
    });
}

}  // namespace
}  // namespace kelvo::csv
