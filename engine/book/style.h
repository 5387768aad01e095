// Cell style records: the font, fill, borders and alignment a cell was given in a
// file. The workbook keeps them in a deduplicated table and each cell holds an index
// into it; nothing renders them yet. Colours are ARGB with alpha in the top byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace kelvo {

struct FontProps {
    std::optional<std::uint32_t> size;  // point size in hundredths (11 pt is 1100)
    std::optional<std::uint32_t> colour;
    std::optional<std::string> name;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    std::uint8_t vertical_position = 0;  // 0 baseline, 1 superscript, 2 subscript
    // 0 none, 1 single, 2 double, 3 single accounting, 4 double accounting
    std::uint8_t underline = 0;
    bool operator==(const FontProps&) const = default;
};

// Line style codes: thin 0, medium 1, thick 2, dashed 3, dotted 4, double 5, hair 6,
// mediumDashed 7, dashDot 8, mediumDashDot 9, dashDotDot 10, mediumDashDotDot 11,
// slantDashDot 12.
inline constexpr std::uint8_t kNoBorderLine = 255;

struct BorderSide {
    std::uint8_t style = kNoBorderLine;
    std::uint32_t colour = 0;  // meaningful only with a line
    bool operator==(const BorderSide&) const = default;
};

struct Border {
    BorderSide left, right, bottom, top;
    bool operator==(const Border&) const = default;
};

struct Alignment {
    // 0 general, 1 left, 2 center, 3 right, 4 fill, 5 justify, 6 centerContinuous,
    // 7 distributed
    std::uint8_t horizontal = 0;
    std::uint8_t vertical = 2;  // 0 top, 1 center, 2 bottom, 3 justify, 4 distributed
    bool wrap = false;
    std::uint32_t indent = 0;
    std::uint32_t rotation = 0;
    bool operator==(const Alignment&) const = default;
};

struct CellStyle {
    FontProps font;
    std::optional<std::uint32_t> fill;  // absent: no fill
    Border border;
    Alignment alignment;
    bool operator==(const CellStyle&) const = default;
};

// The default style of a new workbook: Calibri 11, no fill, no borders, default
// alignment.
inline CellStyle new_workbook_style() {
    CellStyle s;
    s.font.name = "Calibri";
    s.font.size = 1100;
    return s;
}

// A hash over every field, so that equal records hash alike (the style table
// deduplicates through it).
inline std::size_t hash_style(const CellStyle& s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0x100000001B3ull;
    };
    auto mix_optional = [&mix](const std::optional<std::uint32_t>& v) { mix(v ? (1ull << 32) | *v : 0); };
    const FontProps& f = s.font;
    mix_optional(f.size);
    mix_optional(f.colour);
    mix(f.name ? std::hash<std::string>{}(*f.name) ^ 1 : 0);
    mix(std::uint64_t(f.bold) | std::uint64_t(f.italic) << 1 | std::uint64_t(f.strike) << 2 |
        std::uint64_t(f.vertical_position) << 8 | std::uint64_t(f.underline) << 16);
    mix_optional(s.fill);
    for (const BorderSide* side : {&s.border.left, &s.border.right, &s.border.bottom, &s.border.top}) {
        mix(std::uint64_t(side->style) << 32 | side->colour);
    }
    const Alignment& a = s.alignment;
    mix(std::uint64_t(a.horizontal) | std::uint64_t(a.vertical) << 8 | std::uint64_t(a.wrap) << 16);
    mix(std::uint64_t(a.indent) << 32 | a.rotation);
    return static_cast<std::size_t>(h);
}

}  // namespace kelvo

template <>
struct std::hash<kelvo::CellStyle> {
    std::size_t operator()(const kelvo::CellStyle& s) const noexcept { return kelvo::hash_style(s); }
};
