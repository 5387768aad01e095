// Reading the theme and styles parts of a package into cell formats (number format
// code plus style record), resolving colours through the theme, the indexed palette
// and tints, and handing the records to the workbook's style table.
#include "io-xlsx/read_styles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "engine/base/unicode.h"
#include "engine/base/value.h"
#include "io-xlsx/read_values.h"

namespace kelvo::xlsx {

namespace {

using xml::Event;

struct Hex {
    std::uint32_t value;
    std::size_t digits;
};

// One to eight hexadecimal digits of either case.
std::optional<Hex> parse_hex(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        std::uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        v = v << 4 | d;
    }
    return Hex{v, s.size()};
}

constexpr std::uint32_t kOpaque = 0xFF000000;
constexpr std::uint32_t kRgbMask = 0x00FFFFFF;

std::optional<std::size_t> theme_slot(std::string_view name) {
    static constexpr std::array<std::string_view, kThemeColourCount> kSlots = {
        "lt1", "dk1", "lt2", "dk2", "accent1", "accent2", "accent3", "accent4", "accent5", "accent6", "hlink",
        "folHlink"};
    for (std::size_t i = 0; i < kSlots.size(); ++i) {
        if (kSlots[i] == name) return i;
    }
    return std::nullopt;
}

std::uint8_t border_style_code(std::string_view s) {
    static constexpr std::array<std::string_view, 13> kStyles = {
        "thin",         "medium",     "thick",         "dashed",           "dotted",      "double", "hair",
        "mediumDashed", "dashDot",    "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
    for (std::size_t i = 0; i < kStyles.size(); ++i) {
        if (kStyles[i] == s) return static_cast<std::uint8_t>(i);
    }
    return kNoBorderLine;
}

std::optional<std::uint8_t> horizontal_code(std::string_view s) {
    static constexpr std::array<std::string_view, 8> kValues = {"general", "left",    "center",           "right",
                                                                "fill",    "justify", "centerContinuous", "distributed"};
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        if (kValues[i] == s) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

std::optional<std::uint8_t> vertical_code(std::string_view s) {
    static constexpr std::array<std::string_view, 5> kValues = {"top", "center", "bottom", "justify", "distributed"};
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        if (kValues[i] == s) return static_cast<std::uint8_t>(i);
    }
    return std::nullopt;
}

// An attribute as an unsigned decimal; absent or invalid gives 0.
std::uint32_t unsigned_attribute(const xml::Reader& r, std::string_view name, std::string& scratch) {
    const auto v = r.attribute(name, scratch);
    return v ? xml_unsigned(*v).value_or(0) : 0;
}

// The first pass: the custom indexed palette, when the part has one.
Palette read_palette(std::string_view part) {
    Palette custom;
    xml::Reader r(part);
    std::string scratch;
    bool inside = false;
    for (Event e = r.next(); e != Event::Eof; e = r.next()) {
        if (e == Event::End) {
            if (r.name() == "indexedColors") inside = false;
            continue;
        }
        if (e == Event::Start && r.name() == "indexedColors") {
            inside = true;
        } else if (inside && (e == Event::Start || e == Event::Empty) && r.name() == "rgbColor") {
            if (const auto rgb = r.attribute("rgb", scratch)) {
                if (const auto h = parse_hex(trim_white(*rgb))) custom.push_back(h->value & kRgbMask);
            }
        }
    }
    return custom;
}

// The second pass over the styles part. An empty element is handled as a start tag
// followed by its end tag.
class StylesReader {
public:
    StylesReader(std::string_view part, const Palette& palette, const Theme& theme)
        : r_(part), palette_(palette), theme_(theme) {}

    StylesModel run() {
        for (Event e = r_.next(); e != Event::Eof; e = r_.next()) {
            if (e == Event::Start || e == Event::Empty) open(r_.name());
            if (e == Event::End || e == Event::Empty) close(r_.name());
        }
        StylesModel model;
        model.cell_formats = std::move(cell_formats_);
        if (!fonts_.empty()) model.default_font = fonts_.front();
        return model;
    }

private:
    void open(std::string_view name) {
        // Extension lists hold nothing that cell formats use.
        if (skip_depth_ > 0 || name == "extLst") {
            ++skip_depth_;
            return;
        }
        if (name == "numFmt") {
            const auto id = r_.attribute("numFmtId");
            const auto code = r_.attribute("formatCode");
            // An empty code defines nothing: ClosedXML writes one for id 0, and taking it
            // would hide every number of the cells that use General.
            if (id && code && !code->empty()) {
                if (const auto n = xml_unsigned(*id)) number_formats_[*n] = *code;
            }
        } else if (name == "fonts") {
            in_fonts_ = true;
        } else if (name == "fills") {
            in_fills_ = true;
        } else if (name == "borders") {
            in_borders_ = true;
        } else if (name == "cellXfs") {
            in_cell_xfs_ = true;
        } else if (in_fonts_ && name == "font") {
            font_.emplace();
        } else if (font_) {
            read_font_property(r_, *font_, palette_, theme_);
        } else if (in_fills_ && name == "fill") {
            fill_ = FillState{};
        } else if (fill_) {
            open_fill_child(name);
        } else if (in_borders_ && name == "border") {
            border_.emplace();
            side_ = nullptr;
        } else if (border_) {
            open_border_child(name);
        } else if (in_cell_xfs_ && name == "xf") {
            open_xf();
        } else if (xf_ && name == "alignment") {
            read_alignment();
        }
    }

    void close(std::string_view name) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return;
        }
        if (name == "fonts") {
            in_fonts_ = false;
            font_.reset();
        } else if (name == "fills") {
            in_fills_ = false;
            fill_.reset();
        } else if (name == "borders") {
            in_borders_ = false;
            border_.reset();
        } else if (name == "cellXfs") {
            in_cell_xfs_ = false;
            xf_.reset();
        } else if (font_ && name == "font") {
            fonts_.push_back(std::move(*font_));
            font_.reset();
        } else if (fill_ && name == "fill") {
            fills_.push_back(fill_->colour);
            fill_.reset();
        } else if (fill_) {
            if (name == "patternFill") fill_->in_pattern = false;
            if (name == "gradientFill") fill_->in_gradient = false;
            if (name == "stop") fill_->in_stop = false;
        } else if (border_ && name == "border") {
            borders_.push_back(*border_);
            border_.reset();
            side_ = nullptr;
        } else if (border_) {
            if (side_of(name) != nullptr) side_ = nullptr;
        } else if (xf_ && name == "xf") {
            close_xf();
        }
    }

    void open_fill_child(std::string_view name) {
        FillState& f = *fill_;
        if (name == "patternFill") {
            f.in_pattern = true;
            const auto type = r_.attribute("patternType", scratch_);
            f.pattern_painted = type && *type != "none" && *type != "gray125";
        } else if (name == "fgColor") {
            if (f.in_pattern && f.pattern_painted) f.colour = resolve_colour(r_, palette_, theme_);
        } else if (name == "gradientFill") {
            f.in_gradient = true;
        } else if (name == "stop") {
            if (f.in_gradient) f.in_stop = true;
        } else if (name == "color") {
            if (f.in_stop && !f.gradient_colour_taken) {
                f.colour = resolve_colour(r_, palette_, theme_);
                f.gradient_colour_taken = true;
            }
        }
    }

    BorderSide* side_of(std::string_view name) {
        Border& b = *border_;
        if (name == "left" || name == "start") return &b.left;
        if (name == "right" || name == "end") return &b.right;
        if (name == "top") return &b.top;
        if (name == "bottom") return &b.bottom;
        return nullptr;
    }

    void open_border_child(std::string_view name) {
        if (BorderSide* side = side_of(name)) {
            const auto style = r_.attribute("style", scratch_);
            side->style = style ? border_style_code(*style) : kNoBorderLine;
            // A side with a line is black until its colour says otherwise; a side
            // without one has no colour at all.
            side->colour = side->style == kNoBorderLine ? 0 : kOpaque;
            side_ = side->style == kNoBorderLine ? nullptr : side;
        } else if (name == "color" && side_ != nullptr) {
            if (const auto c = resolve_colour(r_, palette_, theme_)) side_->colour = *c;
        }
    }

    void open_xf() {
        XfState x;
        x.num_fmt_id = unsigned_attribute(r_, "numFmtId", scratch_);
        x.font_id = unsigned_attribute(r_, "fontId", scratch_);
        x.fill_id = unsigned_attribute(r_, "fillId", scratch_);
        x.border_id = unsigned_attribute(r_, "borderId", scratch_);
        // The code is fixed by the number formats read so far.
        if (auto it = number_formats_.find(x.num_fmt_id); it != number_formats_.end()) {
            x.code = it->second;
        } else {
            x.code = builtin_format_code(x.num_fmt_id);
        }
        xf_ = std::move(x);
    }

    void read_alignment() {
        Alignment& a = xf_->alignment;
        if (const auto h = r_.attribute("horizontal", scratch_)) a.horizontal = horizontal_code(*h).value_or(0);
        if (const auto v = r_.attribute("vertical", scratch_)) a.vertical = vertical_code(*v).value_or(2);
        if (const auto w = r_.attribute("wrapText", scratch_)) a.wrap = xml_true(*w);
        a.indent = unsigned_attribute(r_, "indent", scratch_);
        a.rotation = unsigned_attribute(r_, "textRotation", scratch_);
    }

    void close_xf() {
        XfState& x = *xf_;
        CellFormat f;
        f.code = std::move(x.code);
        if (x.font_id < fonts_.size()) f.style.font = fonts_[x.font_id];
        if (x.fill_id < fills_.size()) f.style.fill = fills_[x.fill_id];
        if (x.border_id < borders_.size()) f.style.border = borders_[x.border_id];
        f.style.alignment = x.alignment;
        cell_formats_.push_back(std::move(f));
        xf_.reset();
    }

    struct FillState {
        std::optional<std::uint32_t> colour;
        bool in_pattern = false;
        bool pattern_painted = false;
        bool in_gradient = false;
        bool in_stop = false;
        bool gradient_colour_taken = false;
    };
    struct XfState {
        std::uint32_t num_fmt_id = 0, font_id = 0, fill_id = 0, border_id = 0;
        std::string code;
        Alignment alignment;
    };

    xml::Reader r_;
    const Palette& palette_;
    const Theme& theme_;
    std::string scratch_;

    std::unordered_map<std::uint32_t, std::string> number_formats_;
    std::vector<FontProps> fonts_;
    std::vector<std::optional<std::uint32_t>> fills_;
    std::vector<Border> borders_;
    std::vector<CellFormat> cell_formats_;

    std::uint32_t skip_depth_ = 0;
    bool in_fonts_ = false, in_fills_ = false, in_borders_ = false, in_cell_xfs_ = false;
    std::optional<FontProps> font_;
    std::optional<FillState> fill_;
    std::optional<Border> border_;
    BorderSide* side_ = nullptr;  // the side of border_ whose colour a color child sets
    std::optional<XfState> xf_;
};

}  // namespace

Theme read_theme(std::string_view part) {
    Theme theme;
    if (part.empty()) return theme;
    xml::Reader r(part);
    std::string scratch;
    // The slot or font selected by the last element that names one; the first colour
    // or latin element after it is taken, later ones are not.
    std::size_t slot = kThemeColourCount;  // none
    std::string* font = nullptr;
    for (Event e = r.next(); e != Event::Eof; e = r.next()) {
        if (e != Event::Start && e != Event::Empty) continue;
        const std::string_view name = r.name();
        if (const auto s = theme_slot(name)) {
            slot = *s;
        } else if (slot < kThemeColourCount && (name == "srgbClr" || name == "sysClr")) {
            const auto text = r.attribute(name == "srgbClr" ? "val" : "lastClr", scratch);
            if (text) {
                if (const auto h = parse_hex(*text)) theme.colours[slot] = kOpaque | (h->value & kRgbMask);
            }
            slot = kThemeColourCount;
        } else if (name == "majorFont") {
            font = &theme.major_font;
        } else if (name == "minorFont") {
            font = &theme.minor_font;
        } else if (font != nullptr && name == "latin") {
            if (const auto typeface = r.attribute("typeface", scratch)) font->assign(*typeface);
            font = nullptr;
        }
    }
    return theme;
}

const Palette& default_palette() {
    static const Palette kDefault = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 0-7
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 8-15
        0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  // 16-23
        0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,  // 24-31
        0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,  // 32-39
        0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,  // 40-47
        0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,  // 48-55
        0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,  // 56-63
    };
    return kDefault;
}

std::uint32_t apply_tint(std::uint32_t rgb, double tint) {
    if (tint == 0) return rgb;
    const double r = ((rgb >> 16) & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double l = (max + min) / 2;
    double s = 0;
    double h = 0;
    if (max != min) {
        const double d = max - min;
        s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
        if (r == max) {
            h = ((g - b) / d + (b > g ? 6 : 0)) / 6;
        } else if (g == max) {
            h = ((b - r) / d + 2) / 6;
        } else {
            h = ((r - g) / d + 4) / 6;
        }
    }
    const double lt = tint < 0 ? l * (1 + tint) : tint + (1 - tint) * l;
    double channels[3];
    if (s == 0) {
        channels[0] = channels[1] = channels[2] = lt;
    } else {
        const double q = lt < 0.5 ? lt * (1 + s) : lt + s - lt * s;
        const double p = 2 * lt - q;
        auto f = [p, q](double x) {
            if (x < 0) x += 1;
            if (x > 1) x -= 1;
            if (x < 1.0 / 6) return p + (q - p) * 6 * x;
            if (x < 0.5) return q;
            if (x < 2.0 / 3) return p + (q - p) * (2.0 / 3 - x) * 6;
            return p;
        };
        channels[0] = f(h + 1.0 / 3);
        channels[1] = f(h);
        channels[2] = f(h - 1.0 / 3);
    }
    std::uint32_t out = 0;
    for (double c : channels) {
        // NaN (from a tint far out of range) clamps to 0 like any other underflow.
        const double v = std::round(c * 255);
        const std::uint32_t byte = v >= 255 ? 255 : v > 0 ? static_cast<std::uint32_t>(v) : 0;
        out = out << 8 | byte;
    }
    return out;
}

std::optional<std::uint32_t> resolve_colour(const xml::Reader& r, const Palette& palette, const Theme& theme) {
    std::string scratch;
    double tint = 0;
    if (const auto t = r.attribute("tint", scratch)) tint = xml_real(*t).value_or(0);
    if (const auto rgb = r.attribute("rgb", scratch)) {
        const auto h = parse_hex(trim_white(*rgb));
        if (!h) return std::nullopt;
        std::uint32_t alpha = 0xFF;
        // Files often write alpha 00 for colours they mean as opaque.
        if (h->digits == 8 && (h->value >> 24) != 0) alpha = h->value >> 24;
        return alpha << 24 | apply_tint(h->value & kRgbMask, tint);
    }
    if (const auto t = r.attribute("theme", scratch)) {
        if (const auto n = xml_unsigned(*t)) {
            if (*n >= kThemeColourCount) return std::nullopt;
            return kOpaque | apply_tint(theme.colours[*n] & kRgbMask, tint);
        }
    }
    if (const auto i = r.attribute("indexed", scratch)) {
        if (const auto n = xml_unsigned(*i); n && *n < palette.size()) {
            return kOpaque | apply_tint(palette[*n] & kRgbMask, tint);
        }
    }
    return std::nullopt;
}

void read_font_property(const xml::Reader& r, FontProps& font, const Palette& palette, const Theme& theme) {
    std::string scratch;
    const std::string_view name = r.name();
    if (name == "b" || name == "i" || name == "strike") {
        const auto val = r.attribute("val", scratch);
        const bool on = !val || (*val != "0" && *val != "false" && *val != "none");
        (name == "b" ? font.bold : name == "i" ? font.italic : font.strike) = on;
    } else if (name == "u") {
        const auto val = r.attribute("val", scratch);
        if (!val) {
            font.underline = 1;
        } else {
            static constexpr std::array<std::string_view, 4> kKinds = {"single", "double", "singleAccounting",
                                                                       "doubleAccounting"};
            const auto it = std::find(kKinds.begin(), kKinds.end(), *val);
            font.underline = it == kKinds.end() ? 0 : static_cast<std::uint8_t>(it - kKinds.begin() + 1);
        }
    } else if (name == "sz") {
        const auto val = r.attribute("val", scratch);
        if (const auto v = val ? xml_real(*val) : std::nullopt) {
            const double hundredths = std::round(*v * 100);
            if (hundredths >= 0 && hundredths <= 4294967295.0) font.size = static_cast<std::uint32_t>(hundredths);
        }
    } else if (name == "color") {
        font.colour = resolve_colour(r, palette, theme);
    } else if (name == "name" || name == "rFont") {
        if (const auto val = r.attribute("val", scratch)) font.name.emplace(*val);
    } else if (name == "scheme") {
        const auto val = r.attribute("val", scratch);
        if (val == "minor") {
            font.name = theme.minor_font;
        } else if (val == "major") {
            font.name = theme.major_font;
        }
    } else if (name == "vertAlign") {
        const auto val = r.attribute("val", scratch);
        font.vertical_position = val == "superscript" ? 1 : val == "subscript" ? 2 : 0;
    }
}

std::string_view builtin_format_code(std::uint32_t id) {
    static constexpr std::array<std::string_view, 50> kCodes = {
        "General",
        "0",
        "0.00",
        "#,##0",
        "#,##0.00",
        "$#,##0_);($#,##0)",
        "$#,##0_);[Red]($#,##0)",
        "$#,##0.00_);($#,##0.00)",
        "$#,##0.00_);[Red]($#,##0.00)",
        "0%",
        "0.00%",
        "0.00E+00",
        "# ?/?",
        R"(# ??/??)",
        "m/d/yyyy",
        "d-mmm-yy",
        "d-mmm",
        "mmm-yy",
        "h:mm AM/PM",
        "h:mm:ss AM/PM",
        "h:mm",
        "h:mm:ss",
        "m/d/yyyy h:mm",
        "General", "General", "General", "General", "General", "General", "General",  // 23-29
        "General", "General", "General", "General", "General", "General", "General",  // 30-36
        "#,##0 ;(#,##0)",
        "#,##0 ;[Red](#,##0)",
        "#,##0.00;(#,##0.00)",
        "#,##0.00;[Red](#,##0.00)",
        R"(_(* #,##0_);_(* \(#,##0\);_(* "-"_);_(@_))",
        R"(_("$"* #,##0_);_("$"* \(#,##0\);_("$"* "-"_);_(@_))",
        R"(_(* #,##0.00_);_(* \(#,##0.00\);_(* "-"??_);_(@_))",
        R"(_("$"* #,##0.00_);_("$"* \(#,##0.00\);_("$"* "-"??_);_(@_))",
        "mm:ss",
        "[h]:mm:ss",
        "mmss.0",
        "##0.0E+0",
        "@",
    };
    return id < kCodes.size() ? kCodes[id] : kCodes[0];
}

StylesModel read_styles(std::string_view part, const Theme& theme) {
    if (part.empty()) return {};
    Palette palette = read_palette(part);
    if (palette.empty()) palette = default_palette();
    return StylesReader(part, palette, theme).run();
}

std::vector<std::uint32_t> build_styles(Workbook& wb, const StylesModel& model) {
    CellStyle base;
    base.font = model.default_font;
    wb.set_default_style(base);
    std::vector<std::uint32_t> indices;
    indices.reserve(model.cell_formats.size());
    // add_style gives 0 for a record equal to the default style.
    for (const CellFormat& f : model.cell_formats) indices.push_back(wb.add_style(f.style));
    return indices;
}

}  // namespace kelvo::xlsx
