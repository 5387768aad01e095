// Compares our rendering of the common format codes with Gnumeric's, read from
// tests/fixtures/numfmt_reference.tsv (made by tools/numfmt_reference.py). Where
// our rules deliberately differ from Gnumeric, the row is listed below with our
// answer and the reason; the test then checks both sides, so a change in either
// shows up.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/format/numfmt.h"

namespace kelvo {
namespace {

// One fixture line, split at its tabs. A kind of "t" or "b" is rendered as text and anything else
// is parsed as a number; line is the 1-based position in the fixture, for failure messages.
struct Row {
    int line;
    std::string code, kind, value, display;
};

// A fixture that cannot be opened gives an empty vector, not an error; the row count asserted in
// the test catches that.
std::vector<Row> load_rows() {
    std::ifstream in(std::string(KELVO_SOURCE_DIR) + "/tests/fixtures/numfmt_reference.tsv");
    std::vector<Row> rows;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Counted before the header check, so that the skipped lines still count and the number
        // matches the file.
        ++n;
        // Header lines have no tab (codes may start with #, so that is no marker).
        if (line.find('\t') == std::string::npos) continue;
        std::vector<std::string> f;
        std::size_t start = 0;
        // Only the first three tabs separate fields. The rest of the line is the display, taken
        // whole, so its leading and trailing spaces survive for the exact comparison.
        for (int k = 0; k < 3; ++k) {
            const std::size_t tab = line.find('\t', start);
            if (tab == std::string::npos) break;
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        f.push_back(line.substr(start));
        // A line with only one or two tabs has fewer than four fields here and is left out; an
        // empty field still counts as one.
        if (f.size() == 4) rows.push_back(Row{n, f[0], f[1], f[2], f[3]});
    }
    return rows;
}

// Gnumeric writes the minus sign as U+2212; ours is the ASCII hyphen-minus.
std::string ascii_minus(std::string s) {
    const std::string minus = "\xE2\x88\x92";
    // The replacement holds no U+2212, so each pass removes one and the loop ends.
    for (std::size_t p; (p = s.find(minus)) != std::string::npos;) s.replace(p, minus.size(), "-");
    return s;
}

// Renders the row's value with our engine. A number that does not parse becomes an ordinary
// string, so it fails the comparison with its line number instead of ending the run.
std::string ours(const Row& r) {
    const FormatCode code = compile_format(r.code);
    if (r.kind == "t") return render_text(r.value, code);
    if (r.kind == "b") return render_text(r.value, code);
    auto v = parse_number(r.value);
    if (!v) return "(bad value)";
    auto out = render_number(*v, code, false);
    // An error result stands for a value the format cannot show, such as -1 under yyyy-mm-dd; it
    // becomes the eight hashes that the table below expects.
    if (std::holds_alternative<ErrorKind>(out)) return "########";
    return std::get<std::string>(out);
}

// Rows where our rules and Gnumeric's differ: our answer, and why ours is right here.
struct Deviation {
    // Code and value together are the lookup key and are matched as text, so the value must be
    // spelled as in the fixture: 1E+20 would not be found under its written-out digits.
    const char* code;
    const char* value;
    const char* ours;
    const char* why;
};

constexpr const char* kGeneralWidth =
    "General always allows eleven characters; Gnumeric fits General to the column's width in pixels";
// The double nearest 0.015 lies slightly below it, so rounding the binary value to two places
// gives 0.01, where the decimal expansion gives 0.02.
constexpr const char* kDecimalRounding =
    "rounding works on the 15-digit decimal expansion (0.015 is 0.0150000000000000), Gnumeric on the binary value";
constexpr const char* kDay0 = "serial 0 is the day 1900-01-00 of the 1900 system, not 1899-12-31";
constexpr const char* kDay60 = "serial 60 is the day 1900-02-29, which this calendar keeps; Gnumeric shows nothing";
constexpr const char* kNegativeDate =
    "a negative value in a date section, or in a time section without elapsed codes, cannot render";
// The limit also holds for hh:mm:ss, although that code shows no date.
constexpr const char* kPastCalendar = "day 2958466 is past 9999-12-31, so no date or time section renders it";
// For 12345678.9 the part 0.9 is about 0.011 from 8/9 but 0.1 from the next whole number.
constexpr const char* kFractionSearch =
    "0.9 is nearest 8/9 among denominators up to 9, so it shows as a fraction, not rounded up";
// The four spaces that end the expected text are the literal space and the blanked ?/?; our side
// is compared with them included.
constexpr const char* kWholeDigits = "1E+20 is exactly 100000000000000000000 and shows so";
constexpr const char* kNoSignWithoutDigits = "the minus sign needs a digit 1 to 9 in the text, and 0 has none";

const Deviation kDeviations[] = {
    {"General", "0.333333333333333", "0.333333333", kGeneralWidth},
    {"General", "-0.666666666666667", "-0.666666667", kGeneralWidth},
    {"General", "123456789012", "1.23457E+11", kGeneralWidth},
    {"General", "99999999999", "99999999999", kGeneralWidth},
    {"General", "333333333333.333", "3.33333E+11", kGeneralWidth},
    {"General", "0.000142857142857", "0.000142857", kGeneralWidth},
    {"General", "3.14159265E-05", "3.14159E-05", kGeneralWidth},
    {"General", "9007199254740992", "9.0072E+15", kGeneralWidth},
    {"General", "0.00000999999999", "0.00001", kGeneralWidth},
    {"General", "0.000000001", "0.000000001", kGeneralWidth},
    {"#,##0.00", "0.015", "0.02", kDecimalRounding},
    {"$#,##0.00_);[Red]($#,##0.00)", "0.015", "$0.02 ", kDecimalRounding},
    {"yyyy-mm-dd", "0", "1900-01-00", kDay0},
    {"yyyy-mm-dd", "0.5", "1900-01-00", kDay0},
    {"yyyy-mm-dd", "0.000011574", "1900-01-00", kDay0},
    {"yyyy-mm-dd", "60", "1900-02-29", kDay60},
    {"yyyy-mm-dd", "-1", "########", kNegativeDate},
    {"yyyy-mm-dd", "2958466", "########", kPastCalendar},
    {"yyyy-mm-dd hh:mm", "0", "1900-01-00 00:00", kDay0},
    {"yyyy-mm-dd hh:mm", "0.5", "1900-01-00 12:00", kDay0},
    {"yyyy-mm-dd hh:mm", "0.000011574", "1900-01-00 00:00", kDay0},
    {"yyyy-mm-dd hh:mm", "60", "1900-02-29 00:00", kDay60},
    {"yyyy-mm-dd hh:mm", "-1", "########", kNegativeDate},
    {"yyyy-mm-dd hh:mm", "2958466", "########", kPastCalendar},
    {"hh:mm:ss", "-1", "########", kNegativeDate},
    {"hh:mm:ss", "2958466", "########", kPastCalendar},
    {"d mmm yyyy", "0", "0 Jan 1900", kDay0},
    {"d mmm yyyy", "0.5", "0 Jan 1900", kDay0},
    {"d mmm yyyy", "0.000011574", "0 Jan 1900", kDay0},
    {"d mmm yyyy", "60", "29 Feb 1900", kDay60},
    {"d mmm yyyy", "-1", "########", kNegativeDate},
    {"d mmm yyyy", "2958466", "########", kPastCalendar},
    {"# ?/?", "12345678.9", "12345678 8/9", kFractionSearch},
    {"# ?/?", "1E+20", "100000000000000000000    ", kWholeDigits},
    {"# ?/?", "-0.004", "0", kNoSignWithoutDigits},
};

// Gnumeric pads fractions with spaces of its own (2.5 with # ?/? is "2  1/2 " there,
// "2 1/2" here): fraction rows are compared without spaces, which still checks the
// integer part, the chosen fraction and the sign.
bool compare_without_spaces(const std::string& code) { return code == "# ?/?"; }

// The integer part and the fraction run together, so 12345678 8/9 becomes 123456788/9, but the
// same happens on both sides.
std::string without_spaces(std::string s) {
    std::erase(s, ' ');
    return s;
}

TEST(NumfmtReference, MatchesGnumericExceptWhereOurRulesDiffer) {
    const std::vector<Row> rows = load_rows();
    // Fatal on purpose: with no rows the loop below would compare nothing.
    ASSERT_GT(rows.size(), 250u) << "fixture missing or short";
    // The pointers refer to the static table, so they stay valid. If two entries had the same code
    // and value, the later would replace the earlier.
    std::map<std::pair<std::string, std::string>, const Deviation*> deviations;
    for (const Deviation& d : kDeviations) deviations[{d.code, d.value}] = &d;
    std::size_t deviations_seen = 0, compared = 0;
    for (const Row& r : rows) {
        const std::string got = ours(r);
        const std::string ref = ascii_minus(r.display);
        // Deviations apply to number rows only; a text row with the same code and value is still
        // compared directly with Gnumeric.
        auto it = r.kind == "n" ? deviations.find({r.code, r.value}) : deviations.end();
        if (it != deviations.end()) {
            ++deviations_seen;
            EXPECT_EQ(got, it->second->ours) << "line " << r.line << ": " << r.code << " with " << r.value;
            // Spaces are ignored for every code here, so a difference in padding alone does not
            // justify keeping an entry.
            EXPECT_NE(without_spaces(ref), without_spaces(got))
                << "line " << r.line << ": Gnumeric now agrees; drop the deviation (" << it->second->why << ")";
            continue;
        }
        ++compared;
        if (compare_without_spaces(r.code)) {
            EXPECT_EQ(without_spaces(got), without_spaces(ref)) << "line " << r.line << ": " << r.code << " with "
                                                                << r.value << ": ours [" << got << "]";
        } else {
            EXPECT_EQ(got, ref) << "line " << r.line << ": " << r.code << " with " << r.value;
        }
    }
    // An entry whose code and value match no fixture row leaves this count short, so a misspelled
    // or outdated entry is noticed.
    EXPECT_EQ(deviations_seen, std::size(kDeviations));
    // Deviation rows are not counted, so more than 200 rows must have been held directly against
    // Gnumeric.
    EXPECT_GT(compared, 200u);
}

}  // namespace
}  // namespace kelvo
