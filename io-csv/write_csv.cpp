// Writing separated text: each field as it stands unless reading it back would
// change it, in which case it goes in double quotes with its quotes doubled.
#include "io-csv/csv.h"

namespace kelvo::csv {
namespace {

bool needs_quotes(std::string_view field, char sep) {
    if (field.empty()) return false;
    // Spaces at either end survive unquoted in this reader, but many readers trim
    // them; a field starting with a byte-order mark would lose it at the start of
    // a file.
    if (field.front() == ' ' || field.back() == ' ' || field.starts_with("\xEF\xBB\xBF"))
        return true;
    for (const char c : field)
        if (c == sep || c == '"' || c == '\r' || c == '\n') return true;
    return false;
}

void append_field(std::string& out, std::string_view field, char sep) {
    if (!needs_quotes(field, sep)) {
        out.append(field);
        return;
    }
    out += '"';
    std::size_t from = 0;
    for (std::size_t q = field.find('"'); q != std::string_view::npos; q = field.find('"', q + 1)) {
        out.append(field.substr(from, q + 1 - from));  // up to and including the quote
        out += '"';
        from = q + 1;
    }
    out.append(field.substr(from));
    out += '"';
}

template <class Field>
void append_row(std::string& out, std::span<const Field> fields, char sep) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += sep;
        append_field(out, fields[i], sep);
    }
    out += "\r\n";
}

}  // namespace

void append_csv_row(std::string& out, std::span<const std::string_view> fields, char separator) {
    append_row(out, fields, separator);
}

void append_csv_row(std::string& out, std::span<const std::string> fields, char separator) {
    append_row(out, fields, separator);
}

std::string write_csv(const Table& rows, char separator) {
    std::string out;
    for (const Row& row : rows) append_csv_row(out, row, separator);
    return out;
}

}  // namespace kelvo::csv
