// Column widths the user sets: by dragging the right edge of a column header,
// or by double-clicking that edge to fit the column to its content. The window
// keeps these widths per sheet, apart from the sheet's own layout, and the grid
// lays them over it. Pure functions, so that the rules can be tested as tables.

import { columnPixels } from './axis.ts';
import { splitFill } from './celltext.ts';
import { COL_HEADER_HEIGHT, ROW_HEADER_WIDTH, frozenSize, screenX, type GridGeometry, type Rect, type Scroll, type Window } from './geometry.ts';

/** The narrowest width a drag or a fit leaves; narrower would leave no edge to grab. */
export const MIN_COLUMN_WIDTH = 8;
/** The widest column spreadsheet programs allow (255 characters). */
export const MAX_COLUMN_WIDTH = columnPixels(255);
/** How far from a header's right edge (px, either side) a press grabs it. */
export const EDGE_SLOP = 4;
/** Rows from the top of the sheet a fit reads besides those on screen. */
export const FIT_SAMPLE_ROWS = 1000;
/** Space a cell keeps free on each side of its text. */
const INSET = 4;

export function clampWidth(px: number): number {
  if (!Number.isFinite(px)) return MIN_COLUMN_WIDTH;
  return Math.max(MIN_COLUMN_WIDTH, Math.min(MAX_COLUMN_WIDTH, Math.round(px)));
}

/** The geometry with the user's widths (column to px) laid over its columns. */
export function withColumnWidths(g: GridGeometry, widths: ReadonlyMap<number, number>): GridGeometry {
  return widths.size === 0 ? g : { ...g, cols: g.cols.withSizes(widths) };
}

/**
 * The column whose right edge in the column header is within EDGE_SLOP of the
 * point (relative to the drawing surface), or null. Near the left edge of a
 * column that is the edge of the shown column before it. Hidden columns have no
 * edge, nor do scrolled columns lying under the frozen ones.
 */
export function columnEdgeAt(x: number, y: number, scroll: Scroll, g: GridGeometry): number | null {
  if (y < 0 || y >= COL_HEADER_HEIGHT || x < ROW_HEADER_WIDTH) return null;
  const frozenWidth = frozenSize(g).width;
  const fc = g.frozenCols ?? 0;
  const dx = x - ROW_HEADER_WIDTH;
  const under = g.cols.indexAt(dx < frozenWidth ? dx : dx + scroll.left);
  let best: number | null = null;
  let bestDistance = Infinity;
  // The column under the point, the shown one before it, and the last frozen one
  // (whose edge is the frozen part's border, wherever the rest is scrolled).
  const candidates = [under, g.cols.shownFrom(under - 1, -1)];
  if (fc > 0) candidates.push(g.cols.shownFrom(fc - 1, -1));
  for (const c of candidates) {
    if (c < 0) continue;
    const size = g.cols.sizeOf(c);
    if (size <= 0) continue;
    const right = screenX(c, scroll, g) + size;
    if (c >= fc && right <= ROW_HEADER_WIDTH + frozenWidth) continue;
    const d = Math.abs(x - right);
    if (d <= EDGE_SLOP && d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  return best;
}

/** The width during a drag that started at `startWidth` and has moved `dx` px. */
export function dragWidth(startWidth: number, dx: number): number {
  return clampWidth(startWidth + dx);
}

/**
 * The rows a fit reads, as at most two inclusive spans: the first FIT_SAMPLE_ROWS
 * of the used rows (frozen rows among them) and the rows of the window on screen. Each span is one engine call, so a
 * fit costs the same whatever the column's length.
 */
export function fitRowSpans(win: Pick<Window, 'firstRow' | 'rows'>, usedRows: number): Array<[number, number]> {
  const sampleEnd = Math.min(usedRows, FIT_SAMPLE_ROWS) - 1;
  const last = win.firstRow + win.rows - 1;
  if (win.rows <= 0) return sampleEnd >= 0 ? [[0, sampleEnd]] : [];
  // A window that meets or overlaps the sample is read with it in one span.
  if (win.firstRow <= sampleEnd + 1) return [[0, Math.max(sampleEnd, last)]];
  return sampleEnd >= 0 ? [[0, sampleEnd], [win.firstRow, last]] : [[win.firstRow, last]];
}

/** What a fit needs to know of a cell's look: its font and indent (a new book's cells have none). */
export interface FitStyle {
  font: string;
  indent: number;
}

/**
 * The width that shows the widest of the display texts whole, with the cell's
 * insets and indent; `fallback` when every text is empty. A text with a fill
 * marker needs its two parts; a text of several lines its widest line.
 */
export function fitWidth(
  texts: ReadonlyArray<string>,
  measure: (text: string, font: string) => number,
  fallback: number,
  defaultFont: string,
  styleOf: (k: number) => FitStyle | null = () => null,
): number {
  let widest = -1;
  for (let k = 0; k < texts.length; k++) {
    const text = texts[k];
    if (text === '') continue;
    const s = styleOf(k);
    const font = s === null ? defaultFont : s.font;
    const parts = splitFill(text);
    let w = 0;
    if (parts !== null) w = measure(parts.left, font) + measure(parts.right, font);
    else for (const line of text.split('\n')) w = Math.max(w, measure(line, font));
    widest = Math.max(widest, w + 2 * INSET + (s === null ? 0 : s.indent));
  }
  return widest < 0 ? clampWidth(fallback) : clampWidth(Math.ceil(widest));
}

/** Rows of a column whose cell belongs to a merged range wider than the column: a fit passes over them. */
export function mergedRowsOf(merged: ReadonlyArray<Rect>, col: number): (row: number) => boolean {
  const wide = merged.filter((m) => m.c1 <= col && col <= m.c2 && m.c2 > m.c1);
  return (row) => wide.some((m) => m.r1 <= row && row <= m.r2);
}
