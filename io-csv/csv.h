// Comma- and tab-separated text: reading a whole file's bytes into rows of
// fields, and writing rows back out. Quoting follows RFC 4180; reading is lenient
// where real files commonly break it. Depends on the standard library only.
//
// Reading, in order:
//   - A UTF-8 byte-order mark at the start is skipped. A UTF-16 byte-order mark,
//     a NUL byte anywhere (a binary file) or bytes that are not valid UTF-8 are
//     rejected with a message for the user.
//   - Unless the caller names the separator, it is chosen from the first records
//     of the file (see sniff_separator).
//   - Records end at CRLF, LF or CR. A line end at the very end of the input does
//     not begin another row; a blank line elsewhere is a row of one empty field.
//   - A field that begins with a double quote is quoted: it runs to the next
//     lone double quote and may hold separators, line breaks (kept exactly as
//     written) and doubled quotes, each of which stands for one quote. Text after
//     the closing quote, up to the next separator or line end, is appended as it
//     stands ("ab"c reads as abc). A quoted field whose closing quote never comes
//     takes the rest of the input as its text; files cut short or written by hand
//     often end like this, and losing the whole file over it helps no one.
//   - A double quote anywhere else in a field is an ordinary character.
//   - Rows keep the number of fields they have; nothing is padded.
//   - Time is linear in the input size and there is no recursion. Rows, fields
//     per row and characters per field are limited (see Limits), so hostile input
//     cannot make the result unboundedly larger than the input.
//
// Writing: a field is quoted when it contains the separator, a double quote, CR
// or LF, when it starts or ends with a space, or when it starts with the bytes of
// a byte-order mark (which a reader would otherwise drop); quotes inside are
// doubled and every record ends with CRLF. Reading what was written with the same
// separator gives back the same table, with one exception: a row of no fields is
// written as a blank line, which reads back as a row of one empty field.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo::csv {

using Row = std::vector<std::string>;  // fields, UTF-8
using Table = std::vector<Row>;

struct Limits {
    std::size_t max_rows = 1'048'576;
    std::size_t max_fields = 16'384;  // per row
    // Per field, counted in UTF-16 code units (the unit a cell's text length is
    // measured in): one for each character, two for a character outside the Basic
    // Multilingual Plane.
    std::size_t max_field_units = 32'767;
};

// Reads the file with the separator chosen by sniff_separator. On failure the
// error is a sentence for the user, e.g. "The file is not UTF-8 text." or "The
// file has more than 1,048,576 rows."
std::expected<Table, std::string> read_csv(std::string_view bytes, const Limits& limits = {});

// Reads the file with the given separator, e.g. '\t' for a .tsv file. '\0' reads
// every record as one field. A double quote, CR, LF or a byte outside ASCII
// cannot be a separator and gives an error.
std::expected<Table, std::string> read_csv(std::string_view bytes, char separator,
                                           const Limits& limits = {});

// Chooses the separator of a text (already known to be UTF-8, byte-order mark
// removed) from its first 10 records that are not blank. Each candidate - tab,
// comma, semicolon, pipe - splits those records under its own quoting, and a
// candidate counts only if the field count most records share (its mode; on a tie
// the larger count) is above 1. Among those, the winner is decided by, in order:
//   1. fewest stray quotes: double quotes met outside quoted text, plus closing
//      quotes followed by more text. Quoting is regular under the right separator
//      and usually breaks under a wrong one, e.g. a comma file whose quoted fields
//      hold semicolons;
//   2. most records having the mode's field count;
//   3. the larger mode;
//   4. the order tab, comma, semicolon, pipe.
// Returns '\0' when no candidate counts: the text is one column.
char sniff_separator(std::string_view text);

// The whole table as text. The separator must be an ASCII character other than
// NUL, a double quote, CR or LF.
std::string write_csv(const Table& rows, char separator = ',');

// Appends one record (its fields and CRLF) to out, for writing row by row
// without building a Table; write_csv is these calls in turn.
void append_csv_row(std::string& out, std::span<const std::string_view> fields, char separator);
void append_csv_row(std::string& out, std::span<const std::string> fields, char separator);

}  // namespace kelvo::csv
