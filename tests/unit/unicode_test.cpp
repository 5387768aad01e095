/*
 * Checks the character classes, lower-casing, case-blind comparison, trimming and UTF-8 decoding
 * against fixed examples. The class checks take single code points, while the text functions take
 * UTF-8 strings. The tests share no state and can run in any order.
 */
#include "engine/base/unicode.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

TEST(Unicode, WhiteSpaceClass) {
    for (char32_t cp : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
    }
    // Near misses: 0x08 and 0x0E lie just outside the run from tab to carriage return, and 0x200B
    // directly follows the last accepted space, 0x200A.
    for (char32_t cp : {0x08, 0x0E, 0x41, 0x200B, 0xFEFF, 0x180E}) EXPECT_FALSE(is_white_space(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(Unicode, NameCharClass) {
    for (char32_t cp : {U'a', U'Z', U'0', U'.', U'?', U'\\', U'_', U'é', U'中', U'Ⅻ', U'½', U'٣'}) {
        EXPECT_TRUE(is_name_char(cp)) << std::hex << static_cast<unsigned>(cp);
    }
    for (char32_t cp : {U'!', U'$', U'(', U' ', U'@', U'-', U'€', U'~'}) {
        EXPECT_FALSE(is_name_char(cp)) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(Unicode, FullLowerCase) {
    EXPECT_EQ(to_lower("ABC xyz"), "abc xyz");
    EXPECT_EQ(to_lower("ÄÖÜ"), "äöü");
    // Sigma lowers to the same letter wherever it stands; the special word-final form is not used.
    EXPECT_EQ(to_lower("ΣΑΣ"), "σασ");
    EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // capital I with dot above lowers to two characters
    EXPECT_EQ(to_lower("ǅ"), "ǆ");
}

TEST(Unicode, CompareIgnoringCase) {
    EXPECT_EQ(compare_text_ci("abc", "ABC"), 0);
    EXPECT_EQ(compare_text_ci("a", "B"), -1);
    EXPECT_EQ(compare_text_ci("ab", "a"), 1);
    EXPECT_EQ(compare_text_ci("ÄBC", "äbc"), 0);
    EXPECT_EQ(compare_text_ci("", ""), 0);
    EXPECT_EQ(compare_text_ci("\u0130", "i\u0307"), 0);
}

TEST(Unicode, TrimWhite) {
    EXPECT_EQ(trim_white("  a b  "), "a b");
    EXPECT_EQ(trim_white("\u00A0\u3000x\u2029"), "x");
    EXPECT_EQ(trim_white("   "), "");
    EXPECT_EQ(trim_white(""), "");
}

TEST(Unicode, MalformedUtf8DecodesAsReplacement) {
    const std::string bad = "a\xFF\xC3";
    std::size_t pos = 0;
    // Each call moves pos on. 0xFF cannot start a sequence and 0xC3 lacks its second byte, so each
    // yields one replacement and pos goes 1, 2, 3.
    EXPECT_EQ(decode_utf8(bad, pos), U'a');
    EXPECT_EQ(decode_utf8(bad, pos), 0xFFFDu);
    EXPECT_EQ(decode_utf8(bad, pos), 0xFFFDu);
    EXPECT_EQ(pos, bad.size());
    EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);  // a, then a surrogate pair
}

}  // namespace
}  // namespace kelvo
