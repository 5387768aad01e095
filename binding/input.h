// Interpretation of text typed into a cell: a formula, nothing, a truth value, a
// number (with the format that shows it as it was typed), or plain text; and the
// reverse, the text a cell is edited as.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/book/workbook.h"
#include "engine/format/numfmt.h"

namespace kelvo {

// The input the text stands for, or the message explaining why a formula was refused.
struct InputRefused {
    std::string message;
};

// Literal reading, as CSV fields are read: a formula, nothing (blank text), TRUE or
// FALSE in any case, a plain number (sign, grouping commas in threes, point,
// exponent, trailing percent), else the text exactly as given (an apostrophe
// included).
std::variant<CellInput, InputRefused> interpret_input(std::string_view text);

// What a typed text is read against: the cell's current format (null stands for
// General), the workbook's date system, and the year that dates typed without
// one fall in.
struct InputContext {
    const FormatCode* format = nullptr;
    bool date1904 = false;
    int current_year = 2000;
};

// A typed input and, when it was typed in a form a format shows (a date, a time,
// money, grouping, a percentage, a fraction, an exponent), the code of that format,
// for the caller to give the cell when its format is General.
struct Interpreted {
    CellInput input;
    std::optional<std::string> format;
};

// Reading text as a user types it into a cell:
//  - a leading apostrophe makes the rest text ("'123" is the text "123");
//  - in a cell formatted as Text ("@") anything else but blank text stays the text
//    it is, "=1+2" included;
//  - otherwise what interpret_input reads, and beyond it dates (2027-01-01,
//    2027/1/1, 1/1/2027, 1/1/27, 1/1, 1-1-2027, 1-Jan-2027, 1 Jan 27, 1-Jan,
//    Jan 1, 2027, January 1 2027, Jan 1, Jan-27 (the 27th of January of the
//    current year), Jan-2027 and Jan-32 (the first of the month)), times (12:30,
//    12:30:15.5, 12:30 PM, 1 PM, 36:00), a date with a time, money ($1,000.50,
//    -$5, $-5, ($5)), parenthesised negatives, and fractions (1 1/2, 0 3/4).
// Two-digit years 00 to 29 are read as 2000 to 2029, 30 to 99 as 1930 to 1999.
// Dates that do not exist in the workbook's calendar stay text.
std::variant<Interpreted, InputRefused> interpret_typed(std::string_view text, const InputContext& ctx);

// The text a number is edited as in a cell with the context's format, chosen so
// that typing it back gives the same number: under a date or time format the date
// (m/d/yyyy, or yyyy-mm-dd where the format puts the year first) and the time of
// day (h:mm:ss, hours past 24 under an elapsed-hours format), under a percentage
// format the percentage ("5%"), else the plain number. Where the date, time or
// percentage form would not read back to the number, the plain number.
std::string number_edit_text(double value, const InputContext& ctx);

// The text a text value is edited as: the text itself, or behind an apostrophe
// when typing the text itself would give something else (a number, a date, a
// formula, a truth value, nothing, or the text without its own leading apostrophe).
std::string text_edit_text(std::string_view text, const InputContext& ctx);

}  // namespace kelvo
