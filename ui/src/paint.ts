// Draws one frame of the grid: cell texts (with spill, fill markers and "#"
// for numbers that do not fit), grid lines, the selection and the headers; for
// a book opened from a file also its fills, fonts, alignment, borders, merged
// ranges and frozen panes. The caller fetches each pane's texts, kinds and style
// indexes once per frame. Cells take their sizes from the frame's geometry;
// hidden rows and columns (size 0) are not drawn.

import {
  COL_HEADER_HEIGHT,
  FIXED_GEOMETRY,
  ROW_HEADER_WIDTH,
  columnName,
  normalise,
  screenX,
  screenY,
  type GridGeometry,
  type Scroll,
  type Selection,
  type Size,
  type Window,
} from './geometry.ts';
import { splitFill } from './celltext.ts';
import { fillHandleBox } from './fill.ts';
import { edgeLine, lightness, resolvedAlign, wrapLines, HAlign, VAlign, type Line, type PaintStyle } from './cellstyle.ts';

export const CELL_FONT = "13px system-ui, -apple-system, 'Segoe UI', sans-serif";
export const HEADER_FONT = "12px system-ui, -apple-system, 'Segoe UI', sans-serif";
const INSET = 4;

/** CellKind codes of the engine. */
export const enum Kind {
  Empty = 0,
  Number = 1,
  Text = 2,
  Bool = 3,
  Error = 4,
}

export interface GridTheme {
  gridBg: string;
  gridLine: string;
  hdrBg: string;
  hdrText: string;
  hdrActive: string;
  cellText: string;
  cellError: string;
  sel: string;
  selFill: string;
}

/** Reads the grid's theme values from the page's custom properties. */
export function readTheme(style: CSSStyleDeclaration): GridTheme {
  const v = (name: string) => style.getPropertyValue(name).trim();
  return {
    gridBg: v('--grid-bg'),
    gridLine: v('--grid-line'),
    hdrBg: v('--hdr-bg'),
    hdrText: v('--hdr-text'),
    hdrActive: v('--hdr-active'),
    cellText: v('--cell-text'),
    cellError: v('--cell-error'),
    sel: v('--sel'),
    selFill: v('--sel-fill'),
  };
}

export interface Frame {
  viewport: Size;
  scroll: Scroll;
  win: Window;
  selection: Selection;
  texts: string[];
  kinds: Uint8Array;
  theme: GridTheme;
  /** Row heights and column widths; the fixed ones when absent. */
  geometry?: GridGeometry;
  /**
   * Style index of every cell of the window grown by one row above and one column
   * to the left, row by row ((rows + 1) x (cols + 1); 0 where the sheet ends):
   * the cells before the window give the lines on its first edges.
   */
  styles?: Uint32Array;
  /** The file's look; a new book has none and is painted plainly. */
  look?: FrameLook;
  /** Merged ranges reaching into the window, with their top-left cell's contents. */
  merges?: MergeCell[];
  /** Panes of frozen rows and columns, painted like the window in their own areas. */
  frozen?: Pane[];
  /** True when the selection is exactly one merged range (its active cell's frame covers it whole). */
  selectionIsMerge?: boolean;
  /** Whether the fill handle is drawn at the selection's bottom-right corner (not while a cell is edited). */
  fillHandle?: boolean;
}

/** What a frame needs of a file's look besides the style indexes. */
export interface FrameLook {
  /** The style records ready to paint, by index. */
  table: PaintStyle[];
  gridLines: boolean;
}

/** A merged range with the contents of its top-left cell. */
export interface MergeCell {
  r1: number;
  c1: number;
  r2: number;
  c2: number;
  text: string;
  kind: number;
  style: number;
}

/** A part of the grid painted from its own rows and columns (frozen ones). */
export interface Pane {
  win: Window;
  texts: string[];
  kinds: Uint8Array;
  styles?: Uint32Array;
  merges?: MergeCell[];
  /** The screen area it paints. */
  area: { x: number; y: number; width: number; height: number };
}

/** True when the theme's background is dark. */
export function isDark(theme: GridTheme): boolean {
  return lightness(theme.gridBg) < 0.5;
}

/** Where the middle of a line of text of size px sits in a cell from y of height ch. */
function textMiddle(vertical: number, y: number, ch: number, px: number): number {
  if (vertical === VAlign.Top) return y + 2 + px * 0.6;
  if (vertical === VAlign.Center) return y + ch / 2;
  // Bottom (and the rare justified and distributed): keep the line whole in short rows.
  return Math.max(y + ch / 2, y + ch - 2 - px * 0.6);
}

/** Draws the underline and strike of a line of text from x of width w around its middle. */
function decorate(ctx: CanvasRenderingContext2D, s: PaintStyle, x: number, mid: number, w: number): void {
  const t = Math.max(1, Math.round(s.px / 14));
  if (s.underline) {
    ctx.fillRect(x, Math.round(mid + s.px * 0.45), w, t);
    if (s.doubleUnderline) ctx.fillRect(x, Math.round(mid + s.px * 0.45) + 2 * t, w, t);
  }
  if (s.strike) ctx.fillRect(x, Math.round(mid + s.px * 0.05), w, t);
}

/** Draws one line of text at its alignment in the cell from x of width cw, with the style's decorations. */
function drawAligned(ctx: CanvasRenderingContext2D, text: string, align: 'left' | 'center' | 'right', x: number, cw: number, mid: number, w: number, indent: number, s: PaintStyle | null): void {
  let start: number;
  if (align === 'left') {
    ctx.textAlign = 'left';
    start = x + INSET + indent;
    ctx.fillText(text, start, mid);
  } else if (align === 'right') {
    ctx.textAlign = 'right';
    start = x + cw - INSET - indent - w;
    ctx.fillText(text, x + cw - INSET - indent, mid);
  } else {
    ctx.textAlign = 'center';
    start = x + cw / 2 - w / 2;
    ctx.fillText(text, x + cw / 2, mid);
  }
  if (s !== null && (s.underline || s.strike)) decorate(ctx, s, start, mid, w);
}

/** Draws a cell's text in the cell at (x, y) of size cw by ch; w is the text's measured width. */
function drawCellText(ctx: CanvasRenderingContext2D, text: string, kind: number, x: number, y: number, w: number, cw: number, ch: number, s: PaintStyle | null): void {
  const mid = s === null ? y + ch / 2 : textMiddle(s.vertical, y, ch, s.px);
  const indent = s === null ? 0 : s.indent;
  const room = cw - 2 * INSET - indent;
  const fill = splitFill(text);
  if (fill !== null) {
    ctx.textAlign = 'left';
    ctx.fillText(fill.left, x + INSET, mid);
    ctx.textAlign = 'right';
    ctx.fillText(fill.right, x + cw - INSET, mid);
    if (fill.fill !== '' && fill.fill !== ' ') {
      const leftW = ctx.measureText(fill.left).width;
      const rightW = ctx.measureText(fill.right).width;
      const fillW = ctx.measureText(fill.fill).width;
      const n = Math.max(0, Math.floor((cw - 2 * INSET - leftW - rightW) / Math.max(1, fillW)));
      ctx.textAlign = 'left';
      ctx.fillText(fill.fill.repeat(n), x + INSET + leftW, mid);
    }
    return;
  }
  const horizontal = s === null ? HAlign.General : s.horizontal;
  const align = resolvedAlign(horizontal, kind);
  if (kind === Kind.Number && w > room) {
    const n = Math.max(1, Math.floor(room / ctx.measureText('#').width));
    ctx.textAlign = 'right';
    ctx.fillText('#'.repeat(n), x + cw - INSET, mid);
    return;
  }
  if (horizontal === HAlign.Fill && w > 0) {
    const n = Math.max(1, Math.floor(room / w));
    drawAligned(ctx, text.repeat(n), 'left', x, cw, mid, w * n, indent, s);
    return;
  }
  if (s !== null && s.wrap && kind === Kind.Text && w > room) {
    const lines = wrapLines(text, Math.max(1, room), (t) => ctx.measureText(t).width);
    const step = s.px * 1.2;
    const height = step * lines.length;
    let first: number;
    if (s.vertical === VAlign.Top) first = y + 2 + step / 2;
    else if (s.vertical === VAlign.Center) first = y + ch / 2 - height / 2 + step / 2;
    else first = y + ch - 2 - height + step / 2;
    lines.forEach((line, k) => drawAligned(ctx, line, align, x, cw, first + k * step, ctx.measureText(line).width, indent, s));
    return;
  }
  drawAligned(ctx, text, align, x, cw, mid, w, indent, s);
}

/** Screen edges of the window's rows or columns: n + 1 values, the first the window's leading edge. */
function edges(axis: GridGeometry['rows'], first: number, n: number, origin: number): Float64Array {
  const out = new Float64Array(n + 1);
  const base = axis.start(first);
  out[0] = origin;
  // One binary search per row or column on screen, never per cell.
  for (let k = 1; k <= n; k++) out[k] = origin + axis.start(first + k) - base;
  return out;
}

/** Strokes one border line along edges given as x1, y1, x2, y2 quadruples, each vertical or horizontal. */
function strokeLines(ctx: CanvasRenderingContext2D, line: Line, segments: number[]): void {
  // Lines are centred on the pixel row or column of the grid line they replace.
  const half = line.width % 2 === 1 ? 0.5 : 0;
  ctx.strokeStyle = line.colour;
  ctx.setLineDash(line.dash);
  ctx.lineWidth = line.double ? 1 : line.width;
  const offsets = line.double ? [-1, 1] : [0];
  ctx.beginPath();
  for (let k = 0; k < segments.length; k += 4) {
    const x1 = segments[k];
    const y1 = segments[k + 1];
    const x2 = segments[k + 2];
    const y2 = segments[k + 3];
    for (const d of offsets) {
      if (x1 === x2) {
        const at = Math.round(x1) + half + d;
        ctx.moveTo(at, y1);
        ctx.lineTo(at, y2);
      } else {
        const at = Math.round(y1) + half + d;
        ctx.moveTo(x1, at);
        ctx.lineTo(x2, at);
      }
    }
  }
  ctx.stroke();
}

/** The paint record of a cell of a pane (i, j may be -1: the row or column before it), or null without a look. */
function styleOf(look: FrameLook | undefined, styles: Uint32Array | undefined, cols: number, i: number, j: number): PaintStyle | null {
  if (look === undefined || styles === undefined) return null;
  return look.table[styles[(i + 1) * (cols + 1) + j + 1]] ?? look.table[0] ?? null;
}

/** Paints a pane's cells: grid lines, fills, texts, merged ranges and borders, clipped to its area. */
function paintCells(ctx: CanvasRenderingContext2D, pane: Pane, g: GridGeometry, look: FrameLook | undefined, theme: GridTheme): void {
  const { win, texts, kinds, styles, area } = pane;
  const xs = edges(g.cols, win.firstCol, win.cols, win.x0);
  const ys = edges(g.rows, win.firstRow, win.rows, win.y0);
  const right = area.x + area.width;
  const bottom = area.y + area.height;
  ctx.save();
  ctx.beginPath();
  ctx.rect(area.x, area.y, area.width, area.height);
  ctx.clip();

  // Cells covered by a merged range hold its number plus one; they are painted as one cell.
  const merges = pane.merges ?? [];
  let covered: Int32Array | null = null;
  if (merges.length > 0) {
    covered = new Int32Array(win.rows * win.cols);
    merges.forEach((m, n) => {
      for (let r = Math.max(m.r1, win.firstRow); r <= Math.min(m.r2, win.firstRow + win.rows - 1); r++) {
        for (let c = Math.max(m.c1, win.firstCol); c <= Math.min(m.c2, win.firstCol + win.cols - 1); c++) {
          covered![(r - win.firstRow) * win.cols + (c - win.firstCol)] = n + 1;
        }
      }
    });
  }

  // Grid lines under everything else, unless the file turns them off.
  if (look === undefined || look.gridLines) {
    ctx.strokeStyle = theme.gridLine;
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (let k = 0; k <= win.rows; k++) {
      if (k > 0 && ys[k] === ys[k - 1]) continue; // a hidden row's edge is its neighbour's
      const y = Math.round(ys[k]) + 0.5;
      ctx.moveTo(area.x, y);
      ctx.lineTo(right, y);
    }
    for (let k = 0; k <= win.cols; k++) {
      if (k > 0 && xs[k] === xs[k - 1]) continue;
      const x = Math.round(xs[k]) + 0.5;
      ctx.moveTo(x, area.y);
      ctx.lineTo(x, bottom);
    }
    ctx.stroke();
  }

  // Fills.
  if (look !== undefined) {
    for (let i = 0; i < win.rows; i++) {
      const ch = ys[i + 1] - ys[i];
      if (ch <= 0) continue;
      for (let j = 0; j < win.cols; j++) {
        const cw = xs[j + 1] - xs[j];
        if (cw <= 0 || (covered !== null && covered[i * win.cols + j] !== 0)) continue;
        const s = styleOf(look, styles, win.cols, i, j);
        if (s === null || s.fill === null) continue;
        ctx.fillStyle = s.fill;
        ctx.fillRect(xs[j], ys[i], cw, ch);
      }
    }
  }

  // Texts.
  let font = CELL_FONT;
  ctx.font = font;
  ctx.textBaseline = 'middle';
  const setFont = (f: string) => {
    if (f !== font) {
      font = f;
      ctx.font = f;
    }
  };
  const isEmpty = (i: number, n: number) => kinds[i * win.cols + n] === Kind.Empty && (covered === null || covered[i * win.cols + n] === 0);
  // Cells with texts, in the order of their styles: each font is set once (setting
  // a canvas font parses it).
  const order: number[] = [];
  for (let k = 0; k < win.rows * win.cols; k++) if (kinds[k] !== Kind.Empty && (covered === null || covered[k] === 0)) order.push(k);
  if (look !== undefined && styles !== undefined) {
    const styleAt = (k: number) => styles[(Math.floor(k / win.cols) + 1) * (win.cols + 1) + (k % win.cols) + 1];
    order.sort((a, b) => styleAt(a) - styleAt(b) || a - b);
  }
  for (const k of order) {
    const i = Math.floor(k / win.cols);
    const j = k - i * win.cols;
    const y = ys[i];
    const ch = ys[i + 1] - y;
    if (ch <= 0) continue;
    {
      const kind = kinds[k];
      const x = xs[j];
      const cw = xs[j + 1] - x;
      if (cw <= 0) continue;
      const s = styleOf(look, styles, win.cols, i, j);
      setFont(s === null ? CELL_FONT : s.font);
      const text = texts[k];
      const w = ctx.measureText(text).width;
      // A text too wide for its cell spills over empty neighbours on the side(s) it grows to.
      let from = x;
      let to = x + cw;
      const room = cw - 2 * INSET - (s === null ? 0 : s.indent);
      if (kind === Kind.Text && w > room && !(s !== null && (s.wrap || s.horizontal === HAlign.Fill))) {
        const align = resolvedAlign(s === null ? HAlign.General : s.horizontal, kind);
        const need = align === 'center' ? (w - room) / 2 : w - room;
        if (align !== 'right') {
          for (let n = j + 1; n < win.cols && isEmpty(i, n); n++) {
            to = xs[n + 1];
            if (to - (x + cw) >= need) break;
          }
        }
        if (align !== 'left') {
          for (let n = j - 1; n >= 0 && isEmpty(i, n); n--) {
            from = xs[n];
            if (x - from >= need) break;
          }
        }
      }
      ctx.fillStyle = kind === Kind.Error ? theme.cellError : (s?.text ?? theme.cellText);
      // A styled text that fits on one line in its cell needs no clip (saving and
      // restoring the state per cell is most of a paint's cost).
      if (s !== null && w <= room && !s.wrap && s.px <= ch + 2 && !text.includes('\u0001')) {
        drawCellText(ctx, text, kind, x, y, w, cw, ch, s);
        continue;
      }
      ctx.save();
      ctx.beginPath();
      ctx.rect(from, y, to - from, ch);
      ctx.clip();
      drawCellText(ctx, text, kind, x, y, w, cw, ch, s);
      ctx.restore();
    }
  }

  // Merged ranges: one cell from the top-left corner's edges to the bottom-right's,
  // with the top-left cell's fill and contents; the outer grid lines stay.
  const baseX = g.cols.start(win.firstCol);
  const baseY = g.rows.start(win.firstRow);
  for (const m of merges) {
    const x = win.x0 + g.cols.start(m.c1) - baseX;
    const y = win.y0 + g.rows.start(m.r1) - baseY;
    const cw = g.cols.start(m.c2 + 1) - g.cols.start(m.c1);
    const ch = g.rows.start(m.r2 + 1) - g.rows.start(m.r1);
    if (cw <= 0 || ch <= 0) continue;
    const s = look === undefined ? null : (look.table[m.style] ?? look.table[0] ?? null);
    ctx.fillStyle = s?.fill ?? theme.gridBg;
    ctx.fillRect(x + 1, y + 1, cw - 1, ch - 1);
    if (m.kind === Kind.Empty) continue;
    setFont(s === null ? CELL_FONT : s.font);
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, y, cw, ch);
    ctx.clip();
    ctx.fillStyle = m.kind === Kind.Error ? theme.cellError : (s?.text ?? theme.cellText);
    drawCellText(ctx, m.text, m.kind, x, y, ctx.measureText(m.text).width, cw, ch, s);
    ctx.restore();
  }

  // Borders last: on each edge the heavier of the two cells' lines, drawn once;
  // edges of the same line are stroked together.
  if (look !== undefined && styles !== undefined) {
    const paths = new Map<Line, number[]>();
    const add = (line: Line | null, x1: number, y1: number, x2: number, y2: number) => {
      if (line === null) return;
      let p = paths.get(line);
      if (p === undefined) paths.set(line, (p = []));
      p.push(x1, y1, x2, y2);
    };
    const inOneMerge = (i: number, j: number, i2: number, j2: number) =>
      covered !== null && i >= 0 && j >= 0 && i2 < win.rows && j2 < win.cols && covered[i * win.cols + j] !== 0 && covered[i * win.cols + j] === covered[i2 * win.cols + j2];
    for (let i = 0; i < win.rows; i++) {
      if (ys[i + 1] - ys[i] <= 0) continue;
      for (let k = 0; k <= win.cols; k++) {
        if (k < win.cols && xs[k + 1] - xs[k] <= 0) continue;
        if (inOneMerge(i, k - 1, i, k)) continue;
        const before = styleOf(look, styles, win.cols, i, k - 1)?.right ?? null;
        const after = k < win.cols ? (styleOf(look, styles, win.cols, i, k)?.left ?? null) : null;
        add(edgeLine(before, after), xs[k], ys[i], xs[k], ys[i + 1]);
      }
    }
    for (let j = 0; j < win.cols; j++) {
      if (xs[j + 1] - xs[j] <= 0) continue;
      for (let k = 0; k <= win.rows; k++) {
        if (k < win.rows && ys[k + 1] - ys[k] <= 0) continue;
        if (inOneMerge(k - 1, j, k, j)) continue;
        const before = styleOf(look, styles, win.cols, k - 1, j)?.bottom ?? null;
        const after = k < win.rows ? (styleOf(look, styles, win.cols, k, j)?.top ?? null) : null;
        add(edgeLine(before, after), xs[j], ys[k], xs[j + 1], ys[k]);
      }
    }
    for (const [line, segments] of paths) strokeLines(ctx, line, segments);
    ctx.setLineDash([]);
  }
  ctx.restore();
}

/** Paints a frame on a context already scaled to device pixels. */
export function paintFrame(ctx: CanvasRenderingContext2D, f: Frame): void {
  const { viewport, scroll, win, theme } = f;
  const g = f.geometry ?? FIXED_GEOMETRY;
  const xs = edges(g.cols, win.firstCol, win.cols, win.x0);
  const ys = edges(g.rows, win.firstRow, win.rows, win.y0);
  const width = viewport.width;
  const height = viewport.height;
  const frozenWidth = g.cols.start(g.frozenCols ?? 0);
  const frozenHeight = g.rows.start(g.frozenRows ?? 0);
  ctx.fillStyle = theme.gridBg;
  ctx.fillRect(0, 0, width, height);

  const main: Pane = {
    win,
    texts: f.texts,
    kinds: f.kinds,
    styles: f.styles,
    merges: f.merges,
    area: {
      x: ROW_HEADER_WIDTH + frozenWidth,
      y: COL_HEADER_HEIGHT + frozenHeight,
      width: width - ROW_HEADER_WIDTH - frozenWidth,
      height: height - COL_HEADER_HEIGHT - frozenHeight,
    },
  };
  for (const pane of [main, ...(f.frozen ?? [])]) paintCells(ctx, pane, g, f.look, theme);

  // The cell area, for the selection.
  ctx.save();
  ctx.beginPath();
  ctx.rect(ROW_HEADER_WIDTH, COL_HEADER_HEIGHT, width - ROW_HEADER_WIDTH, height - COL_HEADER_HEIGHT);
  ctx.clip();

  // Selection.
  const r = normalise(f.selection);
  const left = screenX(r.c1, scroll, g);
  const top = screenY(r.r1, scroll, g);
  const selWidth = screenX(r.c2, scroll, g) + g.cols.sizeOf(r.c2) - left;
  const selHeight = screenY(r.r2, scroll, g) + g.rows.sizeOf(r.r2) - top;
  if (r.r1 !== r.r2 || r.c1 !== r.c2) {
    ctx.fillStyle = theme.selFill;
    ctx.fillRect(left, top, selWidth, selHeight);
  }
  ctx.strokeStyle = theme.sel;
  ctx.lineWidth = 2;
  ctx.strokeRect(left + 1, top + 1, selWidth - 1, selHeight - 1);
  const active = f.selection.active;
  // The active cell's frame covers a merged range whole when the selection is that range.
  const activeWide = f.selectionIsMerge === true;
  ctx.lineWidth = 1;
  ctx.strokeRect(
    (activeWide ? left : screenX(active.col, scroll, g)) + 1.5,
    (activeWide ? top : screenY(active.row, scroll, g)) + 1.5,
    (activeWide ? selWidth : g.cols.sizeOf(active.col)) - 3,
    (activeWide ? selHeight : g.rows.sizeOf(active.row)) - 3,
  );
  if (f.fillHandle === true) {
    // The fill handle, ringed with the background so that it stands out of the border.
    const h = fillHandleBox({ x: left, y: top, width: selWidth, height: selHeight });
    ctx.fillStyle = theme.gridBg;
    ctx.fillRect(h.x - 1, h.y - 1, h.width + 2, h.height + 2);
    ctx.fillStyle = theme.sel;
    ctx.fillRect(h.x, h.y, h.width, h.height);
  }
  ctx.restore();

  // Headers: the frozen rows and columns' own, then the scrolled ones'.
  ctx.fillStyle = theme.hdrBg;
  ctx.fillRect(0, 0, width, COL_HEADER_HEIGHT);
  ctx.fillRect(0, 0, ROW_HEADER_WIDTH, height);
  ctx.font = HEADER_FONT;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  const colBands: Array<[Float64Array, number, number, number]> = [[xs, win.firstCol, ROW_HEADER_WIDTH + frozenWidth, width]];
  if (frozenWidth > 0) colBands.push([edges(g.cols, 0, g.frozenCols ?? 0, ROW_HEADER_WIDTH), 0, ROW_HEADER_WIDTH, ROW_HEADER_WIDTH + frozenWidth]);
  for (const [bx, first, from, to] of colBands) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(from, 0, to - from, COL_HEADER_HEIGHT);
    ctx.clip();
    for (let k = 0; k < bx.length - 1; k++) {
      const x = bx[k];
      const cw = bx[k + 1] - x;
      if (cw <= 0 || x + cw < from) continue;
      const col = first + k;
      if (col >= r.c1 && col <= r.c2) {
        ctx.fillStyle = theme.hdrActive;
        ctx.fillRect(Math.max(x, from), 0, cw, COL_HEADER_HEIGHT);
      }
      ctx.fillStyle = theme.hdrText;
      ctx.fillText(columnName(col), x + cw / 2, COL_HEADER_HEIGHT / 2);
    }
    ctx.restore();
  }
  const rowBands: Array<[Float64Array, number, number, number]> = [[ys, win.firstRow, COL_HEADER_HEIGHT + frozenHeight, height]];
  if (frozenHeight > 0) rowBands.push([edges(g.rows, 0, g.frozenRows ?? 0, COL_HEADER_HEIGHT), 0, COL_HEADER_HEIGHT, COL_HEADER_HEIGHT + frozenHeight]);
  for (const [by, first, from, to] of rowBands) {
    ctx.save();
    ctx.beginPath();
    ctx.rect(0, from, ROW_HEADER_WIDTH, to - from);
    ctx.clip();
    for (let k = 0; k < by.length - 1; k++) {
      const y = by[k];
      const ch = by[k + 1] - y;
      if (ch <= 0 || y + ch < from) continue;
      const row = first + k;
      if (row >= r.r1 && row <= r.r2) {
        ctx.fillStyle = theme.hdrActive;
        ctx.fillRect(0, Math.max(y, from), ROW_HEADER_WIDTH, ch);
      }
      ctx.fillStyle = theme.hdrText;
      ctx.fillText(String(row + 1), ROW_HEADER_WIDTH / 2, y + ch / 2);
    }
    ctx.restore();
  }

  ctx.strokeStyle = theme.gridLine;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, COL_HEADER_HEIGHT + 0.5);
  ctx.lineTo(width, COL_HEADER_HEIGHT + 0.5);
  ctx.moveTo(ROW_HEADER_WIDTH + 0.5, 0);
  ctx.lineTo(ROW_HEADER_WIDTH + 0.5, height);
  ctx.stroke();
}
