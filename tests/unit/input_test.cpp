// Typed input: what a text typed into a cell becomes (the value, the format a
// General cell takes, what it then shows) and the text the cell is edited as,
// which must type back to the same cell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../../binding/book.h"
#include "../../binding/host.h"
#include "../../binding/input.h"
#include "engine/base/dates.h"

namespace kelvo {
namespace {

int host_year() {
    return static_cast<int>(serial_to_date(local_now_ms() / 86400000.0 + 25569.0, false)->year);
}

// "{Y}" in a table text stands for the current year, for dates typed without one.
std::string with_year(std::string text) {
    const std::string year = std::to_string(host_year());
    for (std::size_t at; (at = text.find("{Y}")) != std::string::npos;) text.replace(at, 3, year);
    return text;
}

// The serial of a date of the current year (1900 system).
double this_year(int month, int day) { return *make_serial(host_year(), month, day, false); }

struct Row {
    const char* text;
    const char* format_before;
    Value value;  // the cell's value
    const char* format_after;
    const char* display;
    const char* input;  // inputText afterwards
};

Value num(double x) { return Value(x); }
Value txt(const char* s) { return Value::text(s); }

constexpr double k2027 = 46388;  // 2027-01-01 in the 1900 system

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        // Plain numbers keep General; the forms read before keep their values.
        {"12", "General", num(12), "General", "12", "12"},
        {"+5", "General", num(5), "General", "5", "5"},
        {"-.5", "General", num(-0.5), "General", "-0.5", "-0.5"},
        {" 12 ", "General", num(12), "General", "12", "12"},
        {"(100)", "General", num(-100), "General", "-100", "-100"},
        // Dates with numbers only show as m/d/yyyy.
        {"2027-01-01", "General", num(k2027), "m/d/yyyy", "1/1/2027", "1/1/2027"},
        {"2027/1/1", "General", num(k2027), "m/d/yyyy", "1/1/2027", "1/1/2027"},
        {"1/1/2027", "General", num(k2027), "m/d/yyyy", "1/1/2027", "1/1/2027"},
        {"01/01/27", "General", num(k2027), "m/d/yyyy", "1/1/2027", "1/1/2027"},
        {"1-1-2027", "General", num(k2027), "m/d/yyyy", "1/1/2027", "1/1/2027"},
        {"12/31/29", "General", num(47483), "m/d/yyyy", "12/31/2029", "12/31/2029"},
        {"1/1/30", "General", num(10959), "m/d/yyyy", "1/1/1930", "1/1/1930"},
        {"2/29/1900", "General", num(60), "m/d/yyyy", "2/29/1900", "2/29/1900"},
        {"1/1", "General", num(this_year(1, 1)), "m/d/yyyy", "1/1/{Y}", "1/1/{Y}"},
        // Dates with month names: d-mmm-yy with a day and a year, d-mmm without a
        // year, mmm-yy without a day.
        {"1-Jan-2027", "General", num(k2027), "d-mmm-yy", "1-Jan-27", "1/1/2027"},
        {"1-jan-27", "General", num(k2027), "d-mmm-yy", "1-Jan-27", "1/1/2027"},
        {"1 Jan 2027", "General", num(k2027), "d-mmm-yy", "1-Jan-27", "1/1/2027"},
        {"Jan 1, 2027", "General", num(k2027), "d-mmm-yy", "1-Jan-27", "1/1/2027"},
        {"January 1, 2027", "General", num(k2027), "d-mmm-yy", "1-Jan-27", "1/1/2027"},
        {"1-Jan", "General", num(this_year(1, 1)), "d-mmm", "1-Jan", "1/1/{Y}"},
        {"Jan-27", "General", num(this_year(1, 27)), "d-mmm", "27-Jan", "1/27/{Y}"},
        {"Jan-2027", "General", num(k2027), "mmm-yy", "Jan-27", "1/1/2027"},
        {"Jan-32", "General", num(11689), "mmm-yy", "Jan-32", "1/1/1932"},
        {"December 2027", "General", num(k2027 + 334), "mmm-yy", "Dec-27", "12/1/2027"},
        // A date and a time.
        {"2027-01-01 12:30", "General", num(k2027 + 12.5 / 24), "m/d/yyyy h:mm", "1/1/2027 12:30", "1/1/2027 12:30"},
        {"1/1/2027 12:30:15", "General", num(k2027 + 45015.0 / 86400), "m/d/yyyy h:mm:ss", "1/1/2027 12:30:15",
         "1/1/2027 12:30:15"},
        {"1/1/2027 1:30 PM", "General", num(k2027 + 13.5 / 24), "m/d/yyyy h:mm AM/PM", "1/1/2027 1:30 PM",
         "1/1/2027 13:30"},
        // Times, and durations past a day.
        {"12:30", "General", num(12.5 / 24), "h:mm", "12:30", "12:30:00"},
        {"12:30:15", "General", num(45015.0 / 86400), "h:mm:ss", "12:30:15", "12:30:15"},
        {"12:30:15.5", "General", num(45015.5 / 86400), "h:mm:ss.0", "12:30:15.5", "12:30:15.5"},
        {"12:30 PM", "General", num(12.5 / 24), "h:mm AM/PM", "12:30 PM", "12:30:00"},
        {"1 pm", "General", num(13.0 / 24), "h:mm AM/PM", "1:00 PM", "13:00:00"},
        {"12 AM", "General", num(0), "h:mm AM/PM", "12:00 AM", "0:00:00"},
        {"36:00", "General", num(1.5), "[h]:mm", "36:00", "36:00:00"},
        // Money, grouping, percentages, fractions, exponents.
        {"$1,000", "General", num(1000), "$#,##0", "$1,000", "1000"},
        {"$1,000.50", "General", num(1000.5), "$#,##0.00", "$1,000.50", "1000.5"},
        {"-$5", "General", num(-5), "$#,##0", "-$5", "-5"},
        {"$-5", "General", num(-5), "$#,##0", "-$5", "-5"},
        {"($5)", "General", num(-5), "$#,##0", "-$5", "-5"},
        {"1,000", "General", num(1000), "#,##0", "1,000", "1000"},
        {"1,234,567.5", "General", num(1234567.5), "#,##0.00", "1,234,567.50", "1234567.5"},
        {"(1,000)", "General", num(-1000), "#,##0", "-1,000", "-1000"},
        {"5%", "General", num(0.05), "0%", "5%", "5%"},
        {"5.5%", "General", num(0.055), "0.00%", "5.50%", "5.5%"},
        {"-5 %", "General", num(-0.05), "0%", "-5%", "-5%"},
        {"1 1/2", "General", num(1.5), "# ?/?", "1 1/2", "1.5"},
        {"0 3/4", "General", num(0.75), "# ?/?", " 3/4", "0.75"},
        {"-1 1/16", "General", num(-1.0625), "# ?\?/??", "-1  1/16", "-1.0625"},
        {"1e3", "General", num(1000), "0.00E+00", "1.00E+03", "1000"},
        {"1.5E-3", "General", num(0.0015), "0.00E+00", "1.50E-03", "0.0015"},
        // General already shows this one with an exponent: it keeps General.
        {"1e20", "General", num(1e20), "General", "1E+20", "1E+20"},
        // Texts that look like these forms but are none of them.
        {"2027-02-30", "General", txt("2027-02-30"), "General", "2027-02-30", "2027-02-30"},
        {"2/29/2027", "General", txt("2/29/2027"), "General", "2/29/2027", "2/29/2027"},
        {"13/1/2027", "General", txt("13/1/2027"), "General", "13/1/2027", "13/1/2027"},
        {"1/1/1899", "General", txt("1/1/1899"), "General", "1/1/1899", "1/1/1899"},
        {"1/1/027", "General", txt("1/1/027"), "General", "1/1/027", "1/1/027"},
        {"1-2", "General", txt("1-2"), "General", "1-2", "1-2"},
        {"1/2027", "General", txt("1/2027"), "General", "1/2027", "1/2027"},
        {"Jan", "General", txt("Jan"), "General", "Jan", "Jan"},
        {"Feb-30", "General", txt("Feb-30"), "General", "Feb-30", "Feb-30"},
        {"12:60", "General", txt("12:60"), "General", "12:60", "12:60"},
        {"13 PM", "General", txt("13 PM"), "General", "13 PM", "13 PM"},
        {"1A", "General", txt("1A"), "General", "1A", "1A"},
        {"1/1/2027 25:00", "General", txt("1/1/2027 25:00"), "General", "1/1/2027 25:00", "1/1/2027 25:00"},
        {"1 1/0", "General", txt("1 1/0"), "General", "1 1/0", "1 1/0"},
        {"1234567890 1/2", "General", txt("1234567890 1/2"), "General", "1234567890 1/2", "1234567890 1/2"},
        {"1,00", "General", txt("1,00"), "General", "1,00", "1,00"},
        {"$5%", "General", txt("$5%"), "General", "$5%", "$5%"},
        {"$1e3", "General", txt("$1e3"), "General", "$1e3", "$1e3"},
        {"(5%)", "General", txt("(5%)"), "General", "(5%)", "(5%)"},
        {"(-5)", "General", txt("(-5)"), "General", "(-5)", "(-5)"},
        {"$ 5", "General", txt("$ 5"), "General", "$ 5", "$ 5"},
        {"1e400", "General", txt("1e400"), "General", "1e400", "1e400"},
        // The apostrophe makes the rest text, and comes back where it is needed.
        {"'123", "General", txt("123"), "General", "123", "'123"},
        {"'=1+", "General", txt("=1+"), "General", "=1+", "'=1+"},
        {"'1/1/2027", "General", txt("1/1/2027"), "General", "1/1/2027", "'1/1/2027"},
        {"'TRUE", "General", txt("TRUE"), "General", "TRUE", "'TRUE"},
        {"'abc", "General", txt("abc"), "General", "abc", "abc"},
        {"''abc", "General", txt("'abc"), "General", "'abc", "''abc"},
        // A Text cell keeps what is typed as text, a formula included.
        {"123", "@", txt("123"), "@", "123", "123"},
        {"=1+2", "@", txt("=1+2"), "@", "=1+2", "=1+2"},
        {"1/1/2027", "@", txt("1/1/2027"), "@", "1/1/2027", "1/1/2027"},
        {"'123", "@", txt("123"), "@", "123", "123"},
        // A cell with a format of its own keeps it, and edits in its terms.
        {"5%", "0.000", num(0.05), "0.000", "0.050", "0.05"},
        {"1/1/2027", "0.00", num(k2027), "0.00", "46388.00", "46388"},
        {"46388.5", "m/d/yyyy", num(k2027 + 0.5), "m/d/yyyy", "1/1/2027", "1/1/2027 12:00"},
        {"1/1/2027", "yyyy-mm-dd", num(k2027), "yyyy-mm-dd", "2027-01-01", "2027-01-01"},
        {"1.5", "[h]:mm", num(1.5), "[h]:mm", "36:00", "36:00:00"},
        {"0.05", "0%", num(0.05), "0%", "5%", "5%"},
        {"0.25", "h:mm", num(0.25), "h:mm", "6:00", "6:00:00"},
        {"1.25", "h:mm", num(1.25), "h:mm", "6:00", "1/1/1900 6:00"},
        {"0.5", "m/d/yyyy h:mm", num(0.5), "m/d/yyyy h:mm", "1/0/1900 12:00", "12:00:00"},
        {"-1", "m/d/yyyy", num(-1), "m/d/yyyy", "########", "-1"},
    };
    return rows;
}

std::string describe(const Row& r) { return std::string("typing \"") + r.text + "\" under " + r.format_before; }

TEST(TypedInput, TableOfInputsValuesFormatsDisplaysAndEditTexts) {
    Book book;
    const auto& rows = table();
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(describe(r));
        if (std::string_view(r.format_before) != "General") book.setFormat(0, i, 0, r.format_before);
        ASSERT_TRUE(book.setInput(0, i, 0, r.text).has_value());
        const Cell* cell = book.workbook().cell(0, i, 0);
        ASSERT_NE(cell, nullptr);
        const Value v = cell->value();
        ASSERT_EQ(v.kind(), r.value.kind());
        if (v.is_number()) {
            EXPECT_DOUBLE_EQ(v.number(), r.value.number());
        } else {
            EXPECT_EQ(v.text(), r.value.text());
        }
        EXPECT_EQ(book.formatCode(0, i, 0), r.format_after);
        EXPECT_EQ(book.display(0, i, 0), with_year(r.display));
        EXPECT_EQ(book.inputText(0, i, 0), with_year(r.input));
    }
}

// Editing a cell and pressing Enter changes nothing: its edit text typed back gives
// the same value (to the bit), format and display.
TEST(TypedInput, EditTextTypesBackToTheSameCell) {
    Book book;
    const auto& rows = table();
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(describe(r));
        if (std::string_view(r.format_before) != "General") book.setFormat(0, i, 0, r.format_before);
        ASSERT_TRUE(book.setInput(0, i, 0, r.text).has_value());
        const Value before = book.workbook().cell(0, i, 0)->value();
        const std::string code = book.formatCode(0, i, 0), shown = book.display(0, i, 0);
        const std::string edit = book.inputText(0, i, 0);
        ASSERT_TRUE(book.setInput(0, i, 0, edit).has_value());
        const Value after = book.workbook().cell(0, i, 0)->value();
        ASSERT_EQ(after.kind(), before.kind());
        if (after.is_number()) {
            EXPECT_EQ(after.number(), before.number());
        } else {
            EXPECT_EQ(after.text(), before.text());
        }
        EXPECT_EQ(book.formatCode(0, i, 0), code);
        EXPECT_EQ(book.display(0, i, 0), shown);
        EXPECT_EQ(book.inputText(0, i, 0), edit);
    }
}

// Every text the literal reading took as a number is still that number, whatever
// format it now brings.
TEST(TypedInput, FormsReadBeforeKeepTheirValues) {
    const InputContext general{};
    for (const char* text : {"+5", "-.5", "5.", "  12  ", "1,234.5", "-1,234", "5 %", "50%", "-5%", "1e3", "1E-3",
                             "-1,234e2", "007", "\u00a042\u3000", "0", "-0", "1,234,567", ".5%", "1e2%"}) {
        SCOPED_TRACE(text);
        const auto old = std::get<CellInput>(interpret_input(text));
        ASSERT_TRUE(std::holds_alternative<double>(old));
        const auto typed = interpret_typed(text, general);
        const auto& in = std::get<Interpreted>(typed).input;
        ASSERT_TRUE(std::holds_alternative<double>(in));
        EXPECT_EQ(std::get<double>(in), std::get<double>(old));
    }
    // The literal reading itself is unchanged: CSV fields keep apostrophes, dates and money as text.
    for (const char* text : {"'123", "1/1/2027", "$5", "12:30", "1 1/2"}) {
        const auto old = std::get<CellInput>(interpret_input(text));
        ASSERT_TRUE(std::holds_alternative<std::string>(old)) << text;
        EXPECT_EQ(std::get<std::string>(old), text);
    }
}

TEST(TypedInput, FormulasAndRefusalsAreReadAsBefore) {
    Book book;
    ASSERT_TRUE(book.setInput(0, 0, 0, "=1+2").has_value());
    EXPECT_EQ(book.display(0, 0, 0), "3");
    EXPECT_EQ(book.inputText(0, 0, 0), "=1+2");
    EXPECT_EQ(book.formatCode(0, 0, 0), "General");
    const auto refused = book.setInput(0, 1, 0, "=1+");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(refused.error().empty());
    // Under Text the same text is no formula, so nothing is refused.
    book.setFormat(0, 2, 0, "@");
    ASSERT_TRUE(book.setInput(0, 2, 0, "=1+").has_value());
    EXPECT_EQ(book.display(0, 2, 0), "=1+");
}

TEST(TypedInput, ABookInThe1904SystemReadsAndEditsDatesInIt) {
    Workbook wb;
    wb.date1904 = true;
    auto book = Book::fromImport(std::move(wb));
    ASSERT_TRUE(book->setInput(0, 0, 0, "1/1/2027 6:00").has_value());
    EXPECT_DOUBLE_EQ(book->workbook().cell(0, 0, 0)->number(), k2027 - 1462 + 0.25);
    EXPECT_EQ(book->display(0, 0, 0), "1/1/2027 6:00");
    EXPECT_EQ(book->inputText(0, 0, 0), "1/1/2027 6:00");
    ASSERT_TRUE(book->setInput(0, 1, 0, "1/1/1904").has_value());
    EXPECT_EQ(book->workbook().cell(0, 1, 0)->number(), 0);
    EXPECT_EQ(book->inputText(0, 1, 0), "1/1/1904");
    ASSERT_TRUE(book->setInput(0, 2, 0, "2/29/1900").has_value());
    EXPECT_EQ(book->display(0, 2, 0), "2/29/1900");
    EXPECT_EQ(book->workbook().cell(0, 2, 0)->value_kind(), ValueKind::Text);
}

// Dates typed without a year, two-digit years and the calendar's edges, read with a
// given current year and date system.
TEST(TypedInput, YearsAndDateSystems) {
    struct Case {
        const char* text;
        bool date1904;
        int year;
        std::optional<double> serial;  // none: stays text
    };
    const Case cases[] = {
        {"2/29", false, 2028, 46812},        // 2028-02-29
        {"2/29", false, 2027, std::nullopt}, // no such day this year
        {"Jan 5", false, 2030, 47488},
        {"1/1/00", false, 2027, 36526},
        {"1/1/29", false, 2027, 47119},
        {"1/1/30", false, 2027, 10959},
        {"1/1/99", false, 2027, 36161},
        {"1/1/1900", false, 2027, 1},
        {"3/1/1900", false, 2027, 61},
        {"12/31/9999", false, 2027, 2958465},
        {"1/1/10000", false, 2027, std::nullopt},
        {"1/1/1904", true, 2027, 0},
        {"1/1/2027", true, 2027, 46388 - 1462},
        {"2/29/1900", true, 2027, std::nullopt},
        {"12/31/1903", true, 2027, std::nullopt},
        {"12:30", true, 2027, 12.5 / 24},
        {"12/31/9999 23:59:59.999", false, 2027, 2958465 + 86399999.0 / 86400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.date1904 ? " (1904)" : " (1900)"));
        const auto typed = interpret_typed(c.text, InputContext{nullptr, c.date1904, c.year});
        const auto& in = std::get<Interpreted>(typed).input;
        if (c.serial) {
            ASSERT_TRUE(std::holds_alternative<double>(in));
            EXPECT_DOUBLE_EQ(std::get<double>(in), *c.serial);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(in));
        }
    }
}

// The edit text of numbers a cell may hold without having been typed: each either
// reads back to the number or is the plain number.
TEST(TypedInput, EditTextsOfNumbersNotTyped) {
    const FormatCode date = compile_format("m/d/yyyy");
    const FormatCode time = compile_format("h:mm:ss");
    const FormatCode percent = compile_format("0%");
    const InputContext under_date{&date, false, 2027};
    const InputContext under_time{&time, false, 2027};
    const InputContext under_percent{&percent, false, 2027};
    // A time with a part of a millisecond: no typed time gives it.
    const double noisy = k2027 + 0.123456789;
    EXPECT_EQ(number_edit_text(noisy, under_date), number_to_text(noisy));
    EXPECT_EQ(number_edit_text(0.123456789, under_time), "0.123456789");
    EXPECT_EQ(number_edit_text(k2027 + 0.25, under_date), "1/1/2027 6:00");
    EXPECT_EQ(number_edit_text(3e6, under_date), "3000000");  // past 9999-12-31
    EXPECT_EQ(number_edit_text(0.125, under_percent), "12.5%");
    EXPECT_EQ(number_edit_text(-0.3, under_percent), "-30%");
    // In the 1904 system day 0 is a date that can be typed.
    const InputContext date_1904{&date, true, 2027};
    EXPECT_EQ(number_edit_text(0, date_1904), "1/1/1904");
    EXPECT_EQ(number_edit_text(k2027 - 1462, date_1904), "1/1/2027");
    for (double v : {noisy, 0.123456789, k2027 + 0.25, 0.125, 1.0 / 3, 2.0 / 3 + 45000}) {
        for (const InputContext* ctx : {&under_date, &under_time, &under_percent}) {
            const auto typed = interpret_typed(number_edit_text(v, *ctx), *ctx);
            const auto& in = std::get<Interpreted>(typed).input;
            ASSERT_TRUE(std::holds_alternative<double>(in));
            const double back = std::get<double>(in);
            EXPECT_TRUE(back == v || back == *parse_number(number_to_text(v))) << number_edit_text(v, *ctx);
        }
    }
}

TEST(TypedInput, TextsReadFromFilesComeBackBehindAnApostropheWhereNeeded) {
    const InputContext general{nullptr, false, 2027};
    const FormatCode text = compile_format("@");
    const InputContext under_text{&text, false, 2027};
    struct Case {
        const char* text;
        const char* in_general;
        const char* in_text;
    };
    const Case cases[] = {
        {"abc", "abc", "abc"},
        {"00123", "'00123", "00123"},
        {"2027-01-01", "'2027-01-01", "2027-01-01"},
        {"=A1", "'=A1", "=A1"},
        {"false", "'false", "false"},
        {"", "'", "'"},
        {"   ", "'   ", "'   "},
        {"'quoted", "''quoted", "''quoted"},
        {"x'y", "x'y", "x'y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_edit_text(c.text, general), c.in_general);
        EXPECT_EQ(text_edit_text(c.text, under_text), c.in_text);
        // Typed back, each gives the text itself.
        for (const auto& [ctx, edit] : {std::pair{&general, c.in_general}, std::pair{&under_text, c.in_text}}) {
            const auto typed = interpret_typed(edit, *ctx);
            const auto& in = std::get<Interpreted>(typed).input;
            ASSERT_TRUE(std::holds_alternative<std::string>(in));
            EXPECT_EQ(std::get<std::string>(in), c.text);
        }
    }
}

}  // namespace
}  // namespace kelvo
