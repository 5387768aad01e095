// Unicode helpers for the engine: UTF-8 decoding and encoding, the White_Space and
// name-character classes, and the full lower-case mapping used for case-insensitive
// text comparison and for defined names. All data comes from generated tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvo {

// Decodes one code point at text[pos] and advances pos. Malformed bytes decode as
// U+FFFD and advance by one byte, so decoding always makes progress.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);

bool is_white_space(char32_t cp);
// ASCII letters and digits, Alphabetic, Nd, Nl, No, and . ? \ _
bool is_name_char(char32_t cp);
// Assigned characters outside the control, format, surrogate, private-use and
// separator categories, plus the space: those a message may show as themselves.
bool is_printable(char32_t cp);

// Appends the full lower-case mapping of cp to out.
void append_lower(std::string& out, char32_t cp);
std::string to_lower(std::string_view text);
// The simple (one character to one character) lower-case mapping.
char32_t simple_lower(char32_t cp);
// Appends the full upper-case mapping of cp to out (U+00DF gives SS).
void append_upper(std::string& out, char32_t cp);
// The Alphabetic property.
bool is_letter(char32_t cp);

// Compares two texts character by character after lower-casing each character.
// Returns -1, 0 or 1; a proper prefix is less.
int compare_text_ci(std::string_view a, std::string_view b);

// Equality ignoring ASCII letter case (other characters compare exactly).
bool equal_ascii_ci(std::string_view a, std::string_view b);

// The text with Unicode white space removed from both ends.
std::string_view trim_white(std::string_view text);

// Number of UTF-16 code units the UTF-8 text takes (for the binding's offsets).
std::size_t utf16_length(std::string_view text);

}  // namespace kelvo
