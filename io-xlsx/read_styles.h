// The styles of a package: the theme's colours and fonts, the indexed palette, colour
// resolution with tints, the built-in number formats, and the styles part's fonts,
// fills, borders and cell formats. The build phase turns the cell formats into the
// workbook's style table indices. Nothing here fails: invalid numbers and colours
// fall back to defaults, and a malformed part keeps what was read before the damage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/book/style.h"
#include "engine/book/workbook.h"
#include "io-xlsx/xml.h"

namespace kelvo::xlsx {

inline constexpr std::size_t kThemeColourCount = 12;

// The theme's colours (ARGB, opaque) in the order a colour's theme attribute counts
// them: lt1, dk1, lt2, dk2, accent1 to accent6, hlink, folHlink.
struct Theme {
    std::uint32_t colours[kThemeColourCount] = {0xFFFFFFFF, 0xFF000000, 0xFFE7E6E6, 0xFF44546A,
                                                0xFF4472C4, 0xFFED7D31, 0xFFA5A5A5, 0xFFFFC000,
                                                0xFF5B9BD5, 0xFF70AD47, 0xFF0563C1, 0xFF954F72};
    std::string minor_font = "Calibri";
    std::string major_font = "Calibri Light";
};

// The theme part; an empty view (absent part) gives the defaults.
Theme read_theme(std::string_view part);

// The indexed colours, RGB without alpha.
using Palette = std::vector<std::uint32_t>;
// The 64 default indexed colours.
const Palette& default_palette();

// The colour that the current Start or Empty element's attributes (rgb, theme,
// indexed, tint) describe, ARGB; nothing when they describe none.
std::optional<std::uint32_t> resolve_colour(const xml::Reader& r, const Palette& palette, const Theme& theme);
// Lightens (tint > 0) or darkens (tint < 0) an RGB colour in HLS space.
std::uint32_t apply_tint(std::uint32_t rgb, double tint);

// Applies one font property element (b, i, strike, u, sz, color, name, rFont, scheme,
// vertAlign) at the reader's current Start or Empty event; other elements are
// ignored. Serves fonts of the styles part and the runs of rich texts.
void read_font_property(const xml::Reader& r, FontProps& font, const Palette& palette, const Theme& theme);

// The code for a numFmtId the styles part does not define: ids 0 to 49 as the
// built-in table has them, "General" otherwise.
std::string_view builtin_format_code(std::uint32_t id);

// One xf of cellXfs: its number format code and its look.
struct CellFormat {
    std::string code;
    CellStyle style;
};

struct StylesModel {
    std::vector<CellFormat> cell_formats;
    FontProps default_font;  // the first font of the part
};

// The styles part; an empty view (absent part) gives no cell formats and an empty
// default font.
StylesModel read_styles(std::string_view part, const Theme& theme);

// Sets the workbook's default style from the default font and gives each cell
// format's style index (0 when it looks like the default).
std::vector<std::uint32_t> build_styles(Workbook& wb, const StylesModel& model);

}  // namespace kelvo::xlsx
