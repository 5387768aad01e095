// The formula tokenizer: one pass over the text, a byte at a time where the text is
// ASCII and a code point at a time where it is not. Tokens hand out views into the
// text; only texts that differ from what was written are copied (into TokenList).
#include <algorithm>
#include <type_traits>

#include "engine/formulas/parser.h"
#include "engine/base/unicode.h"

namespace kelvo {
namespace {

constexpr std::string_view k3dReference = "3-D reference";
constexpr std::string_view kExternalReference = "external reference";
constexpr std::size_t kErrorLiteralSpan = 16;  // characters an error literal is matched against

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string hex_escape(char32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[8];
    int n = 0;
    do {
        buf[n++] = kHex[cp & 0xF];
        cp >>= 4;
    } while (cp != 0);
    std::string out = "\\u{";
    while (n > 0) out.push_back(buf[--n]);
    out.push_back('}');
    return out;
}

bool equals_ascii_ci_prefix(std::string_view text, std::string_view upper) {
    if (text.size() < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != upper[i]) return false;
    }
    return true;
}

static_assert(std::is_trivially_copyable_v<Token>, "tokens are copied as bytes when the list grows");

// The text with every malformed UTF-8 sequence replaced by U+FFFD, or nothing when
// the text is well-formed.
std::optional<std::string> repaired_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    if (i == text.size()) return std::nullopt;
    std::string out(text.substr(0, i));
    while (i < text.size()) append_utf8(out, decode_utf8(text, i));
    if (out == text) return std::nullopt;
    return out;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    std::expected<TokenList, std::string> run() {
        // Malformed UTF-8 is read as U+FFFD everywhere, string literals included:
        // such a text is scanned as a repaired copy that the list owns.
        if (auto repaired = repaired_utf8(s_)) s_ = keep(std::move(*repaired));
        if (!s_.empty() && s_[0] == '=') pos_ = 1;
        // Room for the tokens of a typical formula (about one per three characters)
        // at once, rather than growing the list token by token.
        out_.tokens.reserve(std::min<std::size_t>(s_.size() / 3 + 2, 1024));
        while (true) {
            skip_white_space();
            if (pos_ >= s_.size()) break;
            const std::size_t first = out_.tokens.size();
            const auto begin = static_cast<std::uint32_t>(pos_);
            if (!next_token()) return std::unexpected(std::move(error_));
            for (std::size_t k = first; k < out_.tokens.size(); ++k) {
                out_.tokens[k].begin = begin;
                out_.tokens[k].end_offset = static_cast<std::uint32_t>(pos_);
            }
        }
        out_.source = s_;
        return std::move(out_);
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    TokenList out_;
    std::string error_;

    // --- characters

    // The code point at byte offset at (which must be inside the text); sets next to
    // the offset after it.
    char32_t char_at(std::size_t at, std::size_t& next) const {
        const auto b = static_cast<unsigned char>(s_[at]);
        if (b < 0x80) {
            next = at + 1;
            return b;
        }
        next = at;
        return decode_utf8(s_, next);
    }

    bool name_char_at(std::size_t at, std::size_t& next) const {
        if (at >= s_.size()) return false;
        return is_name_char(char_at(at, next));
    }

    // The offset after the run of name characters that starts at at.
    std::size_t name_run_end(std::size_t at) const {
        std::size_t next;
        while (name_char_at(at, next)) at = next;
        return at;
    }

    // The offset after the run of name characters, dollar signs and colons at at:
    // the tail of a 3-D or external reference, which is swallowed whole.
    std::size_t ref_tail_end(std::size_t at) const {
        std::size_t next;
        while (at < s_.size()) {
            if (s_[at] == '$' || s_[at] == ':') {
                ++at;
            } else if (name_char_at(at, next)) {
                at = next;
            } else {
                break;
            }
        }
        return at;
    }

    bool is_ref_boundary(std::size_t at) const {
        if (at >= s_.size()) return true;
        std::size_t next;
        const char32_t cp = char_at(at, next);
        return !is_name_char(cp) && cp != '!' && cp != '$' && cp != '(';
    }

    void skip_white_space() {
        std::size_t next;
        while (pos_ < s_.size() && is_white_space(char_at(pos_, next))) pos_ = next;
    }

    // --- emitting

    Token& emit(Token::Kind kind) {
        out_.tokens.emplace_back();
        Token& t = out_.tokens.back();
        t.kind = kind;
        return t;
    }
    void emit_text(Token::Kind kind, std::string_view text) { emit(kind).text = text; }
    std::string_view keep(std::string text) {
        out_.texts.push_front(std::move(text));
        return out_.texts.front();
    }
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // --- tokens

    bool next_token() {
        const char c = s_[pos_];
        switch (c) {
            case '"': return read_string();
            case '#': return read_error_literal(pos_);
            case '\'': return read_quoted_sheet();
            case '(': return punct(Token::Kind::LParen);
            case ')': return punct(Token::Kind::RParen);
            case '{': return punct(Token::Kind::LBrace);
            case '}': return punct(Token::Kind::RBrace);
            case ',': return punct(Token::Kind::Comma);
            case ';': return punct(Token::Kind::Semi);
            case '+': case '-': case '*': case '/': case '^': case '&': case '%': case ':': case '=':
                return op(1);
            case '<':
            case '>': {
                const char d = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
                return op(d == '=' || (c == '<' && d == '>') ? 2 : 1);
            }
            case '[': return read_bracket_at_start();
            default: return read_other();
        }
    }

    bool punct(Token::Kind kind) {
        emit(kind);
        ++pos_;
        return true;
    }

    bool op(std::size_t len) {
        emit_text(Token::Kind::Op, s_.substr(pos_, len));
        pos_ += len;
        return true;
    }

    // The position of the lone quote that closes a quoted run starting at `start`
    // (a doubled quote stands for one and does not close it), or npos; sets
    // `doubled` when the run holds a doubled quote.
    std::size_t closing_quote(std::size_t start, char quote, bool& doubled) const {
        doubled = false;
        for (std::size_t i = start;;) {
            const std::size_t q = s_.find(quote, i);
            if (q == std::string_view::npos) return q;
            if (q + 1 < s_.size() && s_[q + 1] == quote) {
                doubled = true;
                i = q + 2;
                continue;
            }
            return q;
        }
    }

    bool read_string() {
        const std::size_t start = pos_ + 1;
        bool doubled = false;
        const std::size_t i = closing_quote(start, '"', doubled);
        if (i == std::string_view::npos) return fail("unterminated string");
        const std::string_view raw = s_.substr(start, i - start);
        emit_text(Token::Kind::Str, doubled ? keep(collapse_doubled(raw, '"')) : raw);
        pos_ = i + 1;
        return true;
    }

    static std::string collapse_doubled(std::string_view raw, char quote) {
        std::string out;
        out.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            out.push_back(raw[i]);
            if (raw[i] == quote) ++i;  // the pair stands for one
        }
        return out;
    }

    bool read_error_literal(std::size_t at) {
        // The candidate: up to 16 characters from the number sign.
        std::size_t end = at;
        for (std::size_t n = 0; n < kErrorLiteralSpan && end < s_.size(); ++n) {
            std::size_t next;
            char_at(end, next);
            end = next;
        }
        const std::string_view candidate = s_.substr(at, end - at);
        std::size_t best_len = 0;
        ErrorKind best = ErrorKind::Null;
        for (int k = 0; k < kErrorKindCount; ++k) {
            const auto kind = static_cast<ErrorKind>(k);
            const std::string_view text = error_text(kind);
            if (text.size() > best_len && equals_ascii_ci_prefix(candidate, text)) {
                best_len = text.size();
                best = kind;
            }
        }
        if (best_len == 0) return fail("unknown error literal " + std::string(candidate));
        emit(Token::Kind::Err).error = best;
        pos_ = at + best_len;
        return true;
    }

    bool read_quoted_sheet() {
        const std::size_t start = pos_ + 1;
        bool doubled = false;
        const std::size_t i = closing_quote(start, '\'', doubled);
        if (i == std::string_view::npos) return fail("unterminated sheet name");
        const std::string_view raw = s_.substr(start, i - start);
        if (i + 1 >= s_.size() || s_[i + 1] != '!') return fail("expected ! after sheet name");
        const std::string_view name = doubled ? keep(collapse_doubled(raw, '\'')) : raw;
        return read_after_sheet(name, true, i + 2);
    }

    // After "name!" (quoted or not); at is the offset after the exclamation mark.
    bool read_after_sheet(std::string_view name, bool quoted, std::size_t at) {
        if ((!name.empty() && name[0] == '[') || name.find(']') != std::string_view::npos) {
            emit_text(Token::Kind::Unsupported, kExternalReference);
            pos_ = ref_tail_end(at);
            return true;
        }
        if (name.find(':') != std::string_view::npos) {
            emit_text(Token::Kind::Unsupported, k3dReference);
            pos_ = ref_tail_end(at);
            return true;
        }
        if (at < s_.size() && s_[at] == '#') return read_error_literal(at);
        CellRef a, b;
        std::size_t end;
        if (read_reference(at, a, b, end)) {
            Token& t = emit(Token::Kind::Ref);
            t.has_qualifier = true;
            t.qualifier = name;
            t.start = a;
            t.end = b;
            pos_ = end;
            return true;
        }
        const std::size_t run_end = name_run_end(at);
        if (run_end == at) return fail("expected reference after !");
        const std::string_view run = s_.substr(at, run_end - at);
        if (quoted) {
            std::string qualified;
            qualified.reserve(name.size() + 1 + run.size());
            qualified.append(name).append("!").append(run);
            emit_text(Token::Kind::Ident, keep(std::move(qualified)));
        } else {
            // Unquoted, "name!run" is exactly what was written.
            const std::size_t name_start = static_cast<std::size_t>(name.data() - s_.data());
            emit_text(Token::Kind::Ident, s_.substr(name_start, run_end - name_start));
        }
        pos_ = run_end;
        return true;
    }

    // Finds the bracket that closes the one at open: brackets nest, and an apostrophe
    // makes the next character ordinary. Sets close; fails with "unclosed [".
    bool scan_bracket(std::size_t open, std::size_t& close) {
        int depth = 0;
        for (std::size_t i = open; i < s_.size(); ++i) {
            const char c = s_[i];
            if (c == '\'') {
                ++i;  // the next byte is ordinary (a continuation byte never is a bracket)
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                close = i;
                return true;
            }
        }
        return fail("unclosed [");
    }

    bool read_bracket_at_start() {
        std::size_t close;
        if (!scan_bracket(pos_, close)) return false;
        const std::string_view inner = s_.substr(pos_ + 1, close - pos_ - 1);
        const std::size_t after = close + 1;
        if (after < s_.size() && s_[after] == '!') {  // [Book1]!Name
            emit_text(Token::Kind::Unsupported, kExternalReference);
            pos_ = name_run_end(after + 1);
            return true;
        }
        const bool may_be_workbook = inner.empty() || (inner[0] != '#' && inner[0] != '@' && inner[0] != '[');
        if (may_be_workbook) {  // [Book1]Sheet1!A1
            std::size_t q = after, next;
            while (q < s_.size() && (s_[q] == ' ' || name_char_at(q, next))) q = s_[q] == ' ' ? q + 1 : next;
            if (q > after && q < s_.size() && s_[q] == '!') {
                emit_text(Token::Kind::Unsupported, kExternalReference);
                pos_ = ref_tail_end(q + 1);
                return true;
            }
        }
        emit_text(Token::Kind::Struct, inner);
        pos_ = after;
        return true;
    }

    // Reference recognition at at: a cell or range, whole columns, whole rows, each
    // ending at a reference boundary. Sets the corners as written and the end offset.
    bool read_reference(std::size_t at, CellRef& a, CellRef& b, std::size_t& end) const {
        std::size_t p = at;
        if (read_column_part(s_, p, a.col, a.col_abs) && read_row_part(s_, p, a.row, a.row_abs)) {
            if (p < s_.size() && s_[p] == ':') {
                std::size_t q = p + 1;
                if (read_column_part(s_, q, b.col, b.col_abs) && read_row_part(s_, q, b.row, b.row_abs) &&
                    is_ref_boundary(q)) {
                    end = q;
                    return true;
                }
            }
            if (!is_ref_boundary(p)) return false;
            b = a;
            end = p;
            return true;
        }
        p = at;
        if (read_column_part(s_, p, a.col, a.col_abs) && p < s_.size() && s_[p] == ':') {
            std::size_t q = p + 1;
            if (read_column_part(s_, q, b.col, b.col_abs) && is_ref_boundary(q)) {
                a.row = 0;
                b.row = kMaxRows - 1;
                a.row_abs = b.row_abs = true;
                end = q;
                return true;
            }
        }
        p = at;
        if (read_row_part(s_, p, a.row, a.row_abs) && p < s_.size() && s_[p] == ':') {
            std::size_t q = p + 1;
            if (read_row_part(s_, q, b.row, b.row_abs) && is_ref_boundary(q)) {
                a.col = 0;
                b.col = kMaxCols - 1;
                a.col_abs = b.col_abs = true;
                end = q;
                return true;
            }
        }
        return false;
    }

    bool read_number() {
        std::size_t p = pos_;
        int points = 0, digits = 0;
        while (p < s_.size() && (is_digit(s_[p]) || s_[p] == '.')) {
            if (s_[p] == '.') ++points;
            else ++digits;
            ++p;
        }
        if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
            std::size_t q = p + 1;
            if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
            if (q < s_.size() && is_digit(s_[q])) {
                p = q;
                while (p < s_.size() && is_digit(s_[p])) ++p;
            }
        }
        const std::string_view run = s_.substr(pos_, p - pos_);
        std::optional<double> value;
        if (points <= 1 && digits >= 1) value = parse_number(run);
        if (!value) return fail("bad number " + std::string(run));
        emit(Token::Kind::Num).number = *value;
        pos_ = p;
        return true;
    }

    bool read_other() {
        CellRef a, b;
        std::size_t end;
        if (read_reference(pos_, a, b, end)) {
            Token& t = emit(Token::Kind::Ref);
            t.start = a;
            t.end = b;
            pos_ = end;
            return true;
        }
        const char c = s_[pos_];
        if (c == '.' || is_digit(c)) return read_number();
        std::size_t next;
        const char32_t cp = char_at(pos_, next);
        if (!is_name_char(cp)) {
            std::string message = "bad char '";
            if (is_printable(cp)) append_utf8(message, cp);
            else message += hex_escape(cp);
            message += '\'';
            return fail(std::move(message));
        }
        return read_identifier();
    }

    bool read_identifier() {
        const std::size_t start = pos_;
        const std::size_t e = name_run_end(start);
        const std::string_view ident = s_.substr(start, e - start);
        const char after = e < s_.size() ? s_[e] : '\0';
        if (after == '!') return read_after_sheet(ident, false, e + 1);
        std::size_t next;
        if (after == ':' && ident.find('.') == std::string_view::npos && name_char_at(e + 1, next)) {
            // Sheet1:Sheet3!A1 is a 3-D reference; otherwise the colon is an operator.
            const std::size_t q = name_run_end(e + 1);
            if (q < s_.size() && s_[q] == '!') {
                emit_text(Token::Kind::Unsupported, k3dReference);
                pos_ = ref_tail_end(q + 1);
                return true;
            }
        }
        if (after == '[') {
            std::size_t close;
            if (!scan_bracket(e, close)) return false;
            Token& t = emit(Token::Kind::Struct);
            t.has_qualifier = true;
            t.qualifier = ident;
            t.text = s_.substr(e + 1, close - e - 1);
            pos_ = close + 1;
            return true;
        }
        emit_text(Token::Kind::Ident, ident);
        pos_ = e;
        return true;
    }
};

}  // namespace

std::expected<TokenList, std::string> tokenize(std::string_view text) { return Scanner(text).run(); }

}  // namespace kelvo
