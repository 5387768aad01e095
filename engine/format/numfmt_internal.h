// Helpers shared by the number-format source files; not part of the engine's interface.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format/numfmt.h"

namespace kelvo::fmt_detail {

// The text being rendered: written into a small inline array (spilling to a heap
// string only for long texts), so that the many one-character appends stay inline
// and temporaries cost no allocation. With a target string, finish() (or the
// destructor) appends what was written to it; take() hands the text over.
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(std::string& target) : target_(&target) {}
    // The write pointer may point into the inline array: no copies.
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    ~TextBuffer() { finish(); }

    void push_back(char c) {
        if (n_ == cap_) grow(1);
        p_[n_++] = c;
    }
    void append(const char* text, std::size_t len) {
        if (len > cap_ - n_) grow(len);
        for (std::size_t i = 0; i < len; ++i) p_[n_ + i] = text[i];
        n_ += len;
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void append(std::size_t count, char c) {
        if (count > cap_ - n_) grow(count);
        for (std::size_t i = 0; i < count; ++i) p_[n_ + i] = c;
        n_ += count;
    }
    std::size_t size() const { return n_; }
    char operator[](std::size_t i) const { return p_[i]; }
    const char* data() const { return p_; }
    char back() const { return p_[n_ - 1]; }
    void pop_back() { --n_; }
    void clear() { n_ = 0; }
    // Drops everything written (a failed rendering appends nothing).
    void discard() { n_ = 0; }
    // Inserts one character at position pos.
    void insert(std::size_t pos, char c) {
        push_back(c);
        for (std::size_t i = n_ - 1; i > pos; --i) p_[i] = p_[i - 1];
        p_[pos] = c;
    }
    void finish() {
        if (target_ != nullptr) {
            target_->append(p_, n_);
            target_ = nullptr;
        }
    }
    std::string take() { return std::string(p_, n_); }

private:
    void grow(std::size_t more) {
        std::size_t want = cap_ * 2;
        if (want < n_ + more) want = n_ + more;
        std::string bigger(want, '\0');
        for (std::size_t i = 0; i < n_; ++i) bigger[i] = p_[i];
        heap_ = std::move(bigger);
        p_ = heap_.data();
        cap_ = heap_.size();
    }
    static constexpr std::size_t kInline = 80;
    char inline_[kInline];
    std::string heap_;
    std::string* target_ = nullptr;
    char* p_ = inline_;
    std::size_t n_ = 0, cap_ = kInline;
};

// The renderers, appending to a buffer. A failure appends nothing.
void append_general(TextBuffer& out, double x);
std::optional<ErrorKind> append_datetime(TextBuffer& out, double v, const FormatSection& sec, bool date1904);

// Appends what a token shows when it is not a placeholder being filled: a literal's
// text, ".", "," (a comma that is plain text), "%", "/", a space for a skip, the
// fill marker with its character; nothing for every other kind.
void append_token_text(TextBuffer& out, const FormatSection& sec, const FormatToken& t);

// floor(log10(a)) for a finite a > 0, exactly; g is a's 15-digit expansion.
int floor_log10(double a, const Digits15& g);

// 10^n as the nearest double (exact table for 0 to 22, correctly rounded otherwise),
// the same in every build.
double pow10(int n);

// x rounded half away from zero, for x >= 0 (f64.trunc is an instruction in
// WebAssembly, while round is a library call).
inline double round_half_up(double x) {
    const double t = std::trunc(x);
    return x - t >= 0.5 ? t + 1 : t;
}

// Appends a whole number in decimal, zero-filled on the left to at least `width` digits.
void append_uint(TextBuffer& out, std::uint64_t value, std::uint32_t width = 1);

}  // namespace kelvo::fmt_detail
