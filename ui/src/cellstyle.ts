// Turns a file's cell style records into what a paint needs: a canvas font, text
// and fill colours for the current theme, alignment, wrap and indent, and the
// lines of each side; and picks the line drawn on an edge two cells share. Pure,
// so the rules can be tested as tables.

import type { BorderLine, CellStyleRecord } from '../../binding/ts/kelvo.mts';

/** The fields of a style record the paint reads (the engine's record has these and more). */
export type StyleRecord = Pick<
  CellStyleRecord,
  | 'fontName'
  | 'fontSize'
  | 'bold'
  | 'italic'
  | 'underline'
  | 'strike'
  | 'fontColour'
  | 'fill'
  | 'borders'
  | 'horizontal'
  | 'vertical'
  | 'wrap'
  | 'indent'
>;

/** Line style codes of the engine. */
export const enum LineStyle {
  Thin = 0,
  Medium = 1,
  Thick = 2,
  Dashed = 3,
  Dotted = 4,
  Double = 5,
  Hair = 6,
  MediumDashed = 7,
  DashDot = 8,
  MediumDashDot = 9,
  DashDotDot = 10,
  MediumDashDotDot = 11,
  SlantDashDot = 12,
}

/** Horizontal alignment codes of the engine. */
export const enum HAlign {
  General = 0,
  Left = 1,
  Center = 2,
  Right = 3,
  Fill = 4,
  Justify = 5,
  CenterContinuous = 6,
  Distributed = 7,
}

/** Vertical alignment codes of the engine. */
export const enum VAlign {
  Top = 0,
  Center = 1,
  Bottom = 2,
}

/** A line ready to stroke: width in px, dash pattern (empty for solid), CSS colour; double is two 1 px lines. */
export interface Line {
  width: number;
  dash: number[];
  double: boolean;
  colour: string;
  /** Rank used when two cells put a line on the same edge: the heavier one is drawn. */
  weight: number;
}

/** A style record as the paint uses it. */
export interface PaintStyle {
  font: string;
  /** Font size in px, for line spacing and vertical placement. */
  px: number;
  /** CSS colour of the text; null for the theme's text colour. */
  text: string | null;
  /** CSS colour of the fill; null for none. */
  fill: string | null;
  underline: boolean;
  doubleUnderline: boolean;
  strike: boolean;
  horizontal: number;
  vertical: number;
  wrap: boolean;
  /** Indent in px. */
  indent: number;
  left: Line | null;
  right: Line | null;
  top: Line | null;
  bottom: Line | null;
}

/** The program's own cell font: used where a style gives no font. */
const FALLBACK_FAMILIES = "system-ui, -apple-system, 'Segoe UI', sans-serif";
const DEFAULT_PX = 13;
/** Pixels per indent level (spreadsheet programs indent by about three spaces of the default font). */
export const INDENT_PX = 9;

/** CSS #rrggbb of an ARGB number (the alpha byte is not used: files often leave it 0). */
export function cssColour(argb: number): string {
  return `#${(argb & 0xffffff).toString(16).padStart(6, '0')}`;
}

/** Relative lightness 0..1 of a #rrggbb colour; 1 when it cannot be read. */
export function lightness(css: string): number {
  const m = /^#([0-9a-f]{6})$/i.exec(css.trim());
  if (m === null) return 1;
  const v = parseInt(m[1], 16);
  return (0.299 * ((v >> 16) & 0xff) + 0.587 * ((v >> 8) & 0xff) + 0.114 * (v & 0xff)) / 255;
}

/** A font family name quoted for the CSS font shorthand. */
function quoteFamily(name: string): string {
  return `"${name.replace(/["\\]/g, '')}"`;
}

/** Width, dash and rank of each line style; the rare ones drawn as the nearest common one. */
function lineShape(style: number): { width: number; dash: number[]; double: boolean; weight: number } {
  switch (style) {
    case LineStyle.Hair:
      return { width: 1, dash: [1, 1], double: false, weight: 1 };
    case LineStyle.Dotted:
      return { width: 1, dash: [1, 2], double: false, weight: 2 };
    case LineStyle.Dashed:
      return { width: 1, dash: [3, 2], double: false, weight: 3 };
    case LineStyle.DashDot:
      return { width: 1, dash: [6, 2, 2, 2], double: false, weight: 3 };
    case LineStyle.DashDotDot:
      return { width: 1, dash: [6, 2, 2, 2, 2, 2], double: false, weight: 3 };
    case LineStyle.Thin:
      return { width: 1, dash: [], double: false, weight: 4 };
    case LineStyle.MediumDashed:
      return { width: 2, dash: [6, 3], double: false, weight: 5 };
    case LineStyle.MediumDashDot:
    case LineStyle.SlantDashDot:
      return { width: 2, dash: [8, 3, 3, 3], double: false, weight: 5 };
    case LineStyle.MediumDashDotDot:
      return { width: 2, dash: [8, 3, 3, 3, 3, 3], double: false, weight: 5 };
    case LineStyle.Medium:
      return { width: 2, dash: [], double: false, weight: 6 };
    case LineStyle.Double:
      return { width: 3, dash: [], double: true, weight: 7 };
    case LineStyle.Thick:
      return { width: 3, dash: [], double: false, weight: 8 };
    default:
      return { width: 1, dash: [], double: false, weight: 4 };
  }
}

/** Theme values the resolution depends on. */
export interface StyleTheme {
  /** True for a dark colour set. */
  dark: boolean;
  /** The theme's text colour. */
  cellText: string;
}

/**
 * A record as the paint uses it. Black text or lines on a cell with no fill take
 * the theme's text colour in a dark theme, so that they stay readable; every
 * other colour of the file is kept.
 */
export function paintStyle(r: StyleRecord, theme: StyleTheme): PaintStyle {
  const px = r.fontSize !== null && r.fontSize > 0 ? Math.min(409, r.fontSize / 100) * (4 / 3) : DEFAULT_PX;
  const family = r.fontName !== null && r.fontName !== '' ? `${quoteFamily(r.fontName)}, ${FALLBACK_FAMILIES}` : FALLBACK_FAMILIES;
  const font = `${r.italic ? 'italic ' : ''}${r.bold ? 'bold ' : ''}${Math.round(px * 100) / 100}px ${family}`;
  const fill = r.fill === null ? null : cssColour(r.fill);
  const unreadable = (argb: number) => theme.dark && fill === null && (argb & 0xffffff) === 0;
  const colour = (argb: number | null) => (argb === null || unreadable(argb) ? null : cssColour(argb));
  const line = (l: BorderLine | null): Line | null => {
    if (l === null) return null;
    const shape = lineShape(l.style);
    return { ...shape, colour: colour(l.colour) ?? theme.cellText };
  };
  return {
    font,
    px,
    text: colour(r.fontColour),
    fill,
    underline: r.underline !== 0,
    doubleUnderline: r.underline === 2 || r.underline === 4,
    strike: r.strike,
    horizontal: r.horizontal,
    vertical: r.vertical,
    wrap: r.wrap || r.horizontal === HAlign.Justify || r.horizontal === HAlign.Distributed,
    indent: Math.max(0, Math.min(250, r.indent)) * INDENT_PX,
    left: line(r.borders.left),
    right: line(r.borders.right),
    top: line(r.borders.top),
    bottom: line(r.borders.bottom),
  };
}

/**
 * The line drawn on an edge where `before` (the right or bottom line of the cell
 * before it) meets `after` (the left or top line of the cell after it): the
 * heavier, and `after` when both weigh the same, so that a line is never drawn twice.
 */
export function edgeLine(before: Line | null, after: Line | null): Line | null {
  if (before === null) return after;
  if (after === null) return before;
  return before.weight > after.weight ? before : after;
}

/**
 * Where a text of width `w` starts in a cell from `x` of width `cw`, for a
 * resolved horizontal alignment ('left', 'center' or 'right'), an indent and the
 * inset kept at the cell's sides.
 */
export function textStart(align: 'left' | 'center' | 'right', x: number, cw: number, w: number, indent: number, inset: number): number {
  if (align === 'left') return x + inset + indent;
  if (align === 'right') return x + cw - inset - indent - w;
  return x + (cw - w) / 2;
}

/** The alignment a cell's text takes: the style's, or by kind where it says general (numbers right, texts left, the rest centred). */
export function resolvedAlign(horizontal: number, kind: number): 'left' | 'center' | 'right' {
  switch (horizontal) {
    case HAlign.Left:
    case HAlign.Fill:
    case HAlign.Justify:
      return 'left';
    case HAlign.Center:
    case HAlign.CenterContinuous:
    case HAlign.Distributed:
      return 'center';
    case HAlign.Right:
      return 'right';
    default:
      return kind === 1 ? 'right' : kind === 2 ? 'left' : 'center';
  }
}

/** Breaks a text into lines no wider than `room` at spaces (a word wider than the room is broken by characters). */
export function wrapLines(text: string, room: number, measure: (s: string) => number): string[] {
  const out: string[] = [];
  for (const para of text.split('\n')) {
    let line = '';
    for (const word of para.split(' ')) {
      const candidate = line === '' ? word : `${line} ${word}`;
      if (measure(candidate) <= room || line === '' && measure(word) <= room) {
        line = candidate;
        continue;
      }
      if (line !== '') out.push(line);
      line = '';
      // A word that does not fit on a line of its own is cut where it overflows.
      let rest = word;
      while (measure(rest) > room && rest.length > 1) {
        let n = rest.length - 1;
        while (n > 1 && measure(rest.slice(0, n)) > room) n--;
        out.push(rest.slice(0, n));
        rest = rest.slice(n);
      }
      line = rest;
    }
    out.push(line);
  }
  return out;
}
