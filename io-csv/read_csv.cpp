// Reading separated text. One record scanner, scan_record, holds the grammar; it
// hands each piece of a field to a sink, which either builds the table (with the
// limits checked as text arrives) or, while sniffing, only counts fields and
// stray quotes. Sharing the scanner keeps sniffing and reading in agreement about
// where fields and records end.
#include "io-csv/csv.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace kelvo::csv {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kSniffRecords = 10;

// 1048576 -> "1,048,576", for messages.
std::string with_commas(std::size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range excludes overlong forms (E0, F0), UTF-16
        // surrogates (ED) and code points past U+10FFFF (F4).
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c == 0xE0) {
            len = 3;
            lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            len = 3;
        } else if (c == 0xED) {
            len = 3;
            hi = 0x9F;
        } else if (c == 0xF0) {
            len = 4;
            lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = 4;
        } else if (c == 0xF4) {
            len = 4;
            hi = 0x8F;
        } else {
            return false;  // a continuation byte without a lead, C0, C1 or F5..FF
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// The file's text without its byte-order mark, or the reason it is not text we read.
std::expected<std::string_view, std::string> text_of(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return std::unexpected("The file is not UTF-8 text (it is UTF-16).");
    if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
    if (bytes.find('\0') != std::string_view::npos)
        return std::unexpected("The file is not a text file.");
    if (!is_valid_utf8(bytes)) return std::unexpected("The file is not UTF-8 text.");
    return bytes;
}

// Where a piece of a field's text came from.
enum class Piece : std::uint8_t {
    Plain,     // an unquoted field's text
    Quoted,    // text between quotes (a doubled quote arrives as its own piece "\"")
    Unclosed,  // the rest of the input after a quote that is never closed
    Tail,      // text between a closing quote and the next separator or line end
};

// Scans one record from pos, which must be before the end of s, and leaves pos
// after its line end. The separator is never a quote, CR or LF; '\0' (absent from
// checked text) makes the record a single field. Returns false as soon as the
// sink refuses a piece or a field.
template <class Sink>
bool scan_record(std::string_view s, std::size_t& pos, char sep, Sink& sink) {
    const std::size_t n = s.size();
    for (;;) {
        if (pos < n && s[pos] == '"') {
            ++pos;
            for (;;) {
                const std::size_t q = s.find('"', pos);
                if (q == std::string_view::npos) {
                    if (!sink.piece(s.substr(pos), Piece::Unclosed)) return false;
                    pos = n;
                    break;
                }
                if (!sink.piece(s.substr(pos, q - pos), Piece::Quoted)) return false;
                if (q + 1 < n && s[q + 1] == '"') {
                    if (!sink.piece("\"", Piece::Quoted)) return false;
                    pos = q + 2;
                    continue;
                }
                pos = q + 1;
                std::size_t end = pos;
                while (end < n && s[end] != sep && s[end] != '\r' && s[end] != '\n') ++end;
                if (!sink.piece(s.substr(pos, end - pos), Piece::Tail)) return false;
                pos = end;
                break;
            }
        } else {
            std::size_t end = pos;
            while (end < n && s[end] != sep && s[end] != '\r' && s[end] != '\n') ++end;
            if (!sink.piece(s.substr(pos, end - pos), Piece::Plain)) return false;
            pos = end;
        }
        if (!sink.end_field()) return false;
        if (pos == n) return true;
        const char c = s[pos++];
        if (c == sep) continue;
        if (c == '\r' && pos < n && s[pos] == '\n') ++pos;
        return true;
    }
}

// Builds rows, refusing whatever goes past the limits.
struct TableSink {
    const Limits& limits;
    std::size_t row_number = 0;  // 1-based, for messages
    Row row;
    std::string field;
    std::size_t units = 0;  // UTF-16 code units in field
    std::string error;

    bool piece(std::string_view text, Piece kind) {
        // The text is valid UTF-8: each lead byte starts a character, and a
        // four-byte one (F0..F4) needs a surrogate pair in UTF-16.
        for (const char ch : text) {
            const auto b = static_cast<unsigned char>(ch);
            if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
        }
        if (units > limits.max_field_units) {
            error = "A field in row " + with_commas(row_number) + " is longer than " +
                    with_commas(limits.max_field_units) + " characters";
            error += kind == Piece::Unclosed ? " (its opening quote is never closed)." : ".";
            return false;
        }
        field.append(text);
        return true;
    }

    bool end_field() {
        if (row.size() >= limits.max_fields) {
            error = "Row " + with_commas(row_number) + " has more than " +
                    with_commas(limits.max_fields) + " fields.";
            return false;
        }
        row.push_back(std::move(field));
        field.clear();
        units = 0;
        return true;
    }
};

// Counts a record's fields and the quotes that do not fit the quoting rules.
struct SniffSink {
    std::size_t fields = 0;
    std::size_t stray_quotes = 0;

    bool piece(std::string_view text, Piece kind) {
        if (kind == Piece::Plain || kind == Piece::Tail)
            stray_quotes += static_cast<std::size_t>(std::ranges::count(text, '"'));
        if (kind == Piece::Tail && !text.empty()) ++stray_quotes;
        return true;
    }
    bool end_field() {
        ++fields;
        return true;
    }
};

std::expected<Table, std::string> parse(std::string_view text, char sep, const Limits& limits) {
    Table rows;
    TableSink sink{limits};
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (rows.size() >= limits.max_rows)
            return std::unexpected("The file has more than " + with_commas(limits.max_rows) +
                                   " rows.");
        sink.row_number = rows.size() + 1;
        if (!scan_record(text, pos, sep, sink)) return std::unexpected(std::move(sink.error));
        rows.push_back(std::move(sink.row));
        sink.row.clear();
    }
    return rows;
}

}  // namespace

char sniff_separator(std::string_view text) {
    // Listed in the order that breaks the last tie.
    constexpr std::array<char, 4> kCandidates = {'\t', ',', ';', '|'};

    struct Score {
        std::size_t stray_quotes = 0;
        std::size_t agreeing = 0;  // records with the mode's field count
        std::size_t mode = 0;
    };
    // True when a is the better of two scores that both count.
    const auto better = [](const Score& a, const Score& b) {
        if (a.stray_quotes != b.stray_quotes) return a.stray_quotes < b.stray_quotes;
        if (a.agreeing != b.agreeing) return a.agreeing > b.agreeing;
        return a.mode > b.mode;
    };

    char best = '\0';
    Score best_score;
    for (const char sep : kCandidates) {
        Score score;
        std::array<std::size_t, kSniffRecords> counts{};
        std::size_t records = 0;
        std::size_t pos = 0;
        while (pos < text.size() && records < kSniffRecords) {
            const bool blank = text[pos] == '\r' || text[pos] == '\n';
            SniffSink sink;
            scan_record(text, pos, sep, sink);
            if (blank) continue;
            counts[records++] = sink.fields;
            score.stray_quotes += sink.stray_quotes;
        }
        for (std::size_t i = 0; i < records; ++i) {
            const auto agreeing =
                static_cast<std::size_t>(std::count(counts.begin(), counts.begin() + records, counts[i]));
            if (agreeing > score.agreeing || (agreeing == score.agreeing && counts[i] > score.mode)) {
                score.agreeing = agreeing;
                score.mode = counts[i];
            }
        }
        if (score.mode <= 1) continue;
        if (best == '\0' || better(score, best_score)) {
            best = sep;
            best_score = score;
        }
    }
    return best;
}

std::expected<Table, std::string> read_csv(std::string_view bytes, const Limits& limits) {
    const auto text = text_of(bytes);
    if (!text) return std::unexpected(text.error());
    return parse(*text, sniff_separator(*text), limits);
}

std::expected<Table, std::string> read_csv(std::string_view bytes, char separator,
                                           const Limits& limits) {
    if (separator == '"' || separator == '\r' || separator == '\n' ||
        static_cast<unsigned char>(separator) >= 0x80)
        return std::unexpected(
            "The separator must be an ASCII character other than a quote or a line break.");
    const auto text = text_of(bytes);
    if (!text) return std::unexpected(text.error());
    return parse(*text, separator, limits);
}

}  // namespace kelvo::csv
