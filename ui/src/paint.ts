// Draws one frame of the grid: cell texts (with spill, fill markers and "#"
// for numbers that do not fit), grid lines, the selection and the headers.
// The caller fetches the visible rectangle's texts and kinds once per frame.
// Cells take their sizes from the frame's geometry; hidden rows and columns
// (size 0) are not drawn.

import {
  COL_HEADER_HEIGHT,
  FIXED_GEOMETRY,
  ROW_HEADER_WIDTH,
  columnName,
  normalise,
  type GridGeometry,
  type Scroll,
  type Selection,
  type Size,
  type Window,
} from './geometry.ts';
import { splitFill } from './celltext.ts';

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
}

/** Draws a cell's text in the cell at (x, y) of size cw by ch; w is the text's measured width. */
function drawCellText(ctx: CanvasRenderingContext2D, text: string, kind: number, x: number, y: number, w: number, cw: number, ch: number): void {
  const mid = y + ch / 2;
  const room = cw - 2 * INSET;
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
      const n = Math.max(0, Math.floor((room - leftW - rightW) / Math.max(1, fillW)));
      ctx.textAlign = 'left';
      ctx.fillText(fill.fill.repeat(n), x + INSET + leftW, mid);
    }
    return;
  }
  if (kind === Kind.Number && w > room) {
    const n = Math.max(1, Math.floor(room / ctx.measureText('#').width));
    ctx.textAlign = 'right';
    ctx.fillText('#'.repeat(n), x + cw - INSET, mid);
    return;
  }
  if (kind === Kind.Number) {
    ctx.textAlign = 'right';
    ctx.fillText(text, x + cw - INSET, mid);
  } else if (kind === Kind.Text) {
    ctx.textAlign = 'left';
    ctx.fillText(text, x + INSET, mid);
  } else {
    ctx.textAlign = 'center';
    ctx.fillText(text, x + cw / 2, mid);
  }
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

/** Paints a frame on a context already scaled to device pixels. */
export function paintFrame(ctx: CanvasRenderingContext2D, f: Frame): void {
  const { viewport, scroll, win, theme } = f;
  const g = f.geometry ?? FIXED_GEOMETRY;
  const xs = edges(g.cols, win.firstCol, win.cols, win.x0);
  const ys = edges(g.rows, win.firstRow, win.rows, win.y0);
  const width = viewport.width;
  const height = viewport.height;
  ctx.fillStyle = theme.gridBg;
  ctx.fillRect(0, 0, width, height);

  // Cell texts, clipped to the cell area.
  ctx.save();
  ctx.beginPath();
  ctx.rect(ROW_HEADER_WIDTH, COL_HEADER_HEIGHT, width - ROW_HEADER_WIDTH, height - COL_HEADER_HEIGHT);
  ctx.clip();
  ctx.font = CELL_FONT;
  ctx.textBaseline = 'middle';
  for (let i = 0; i < win.rows; i++) {
    const y = ys[i];
    const ch = ys[i + 1] - y;
    if (ch <= 0) continue;
    for (let j = 0; j < win.cols; j++) {
      const k = i * win.cols + j;
      const kind = f.kinds[k];
      if (kind === Kind.Empty) continue;
      const x = xs[j];
      const cw = xs[j + 1] - x;
      if (cw <= 0) continue;
      const text = f.texts[k];
      const w = ctx.measureText(text).width;
      let span = cw;
      if (kind === Kind.Text && w > cw - 2 * INSET) {
        for (let n = j + 1; n < win.cols && f.kinds[i * win.cols + n] === Kind.Empty; n++) {
          span = xs[n + 1] - x;
          if (w <= span - 2 * INSET) break;
        }
      }
      ctx.save();
      ctx.beginPath();
      ctx.rect(x, y, span, ch);
      ctx.clip();
      ctx.fillStyle = kind === Kind.Error ? theme.cellError : theme.cellText;
      drawCellText(ctx, text, kind, x, y, w, cw, ch);
      ctx.restore();
    }
  }

  // Grid lines after the texts.
  ctx.strokeStyle = theme.gridLine;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let k = 0; k <= win.rows; k++) {
    if (k > 0 && ys[k] === ys[k - 1]) continue; // a hidden row's edge is its neighbour's
    const y = Math.round(ys[k]) + 0.5;
    ctx.moveTo(ROW_HEADER_WIDTH, y);
    ctx.lineTo(width, y);
  }
  for (let k = 0; k <= win.cols; k++) {
    if (k > 0 && xs[k] === xs[k - 1]) continue;
    const x = Math.round(xs[k]) + 0.5;
    ctx.moveTo(x, COL_HEADER_HEIGHT);
    ctx.lineTo(x, height);
  }
  ctx.stroke();

  // Selection.
  const r = normalise(f.selection);
  const left = ROW_HEADER_WIDTH + g.cols.start(r.c1) - scroll.left;
  const top = COL_HEADER_HEIGHT + g.rows.start(r.r1) - scroll.top;
  const selWidth = g.cols.start(r.c2 + 1) - g.cols.start(r.c1);
  const selHeight = g.rows.start(r.r2 + 1) - g.rows.start(r.r1);
  if (r.r1 !== r.r2 || r.c1 !== r.c2) {
    ctx.fillStyle = theme.selFill;
    ctx.fillRect(left, top, selWidth, selHeight);
  }
  ctx.strokeStyle = theme.sel;
  ctx.lineWidth = 2;
  ctx.strokeRect(left + 1, top + 1, selWidth - 1, selHeight - 1);
  const active = f.selection.active;
  ctx.lineWidth = 1;
  ctx.strokeRect(
    ROW_HEADER_WIDTH + g.cols.start(active.col) - scroll.left + 1.5,
    COL_HEADER_HEIGHT + g.rows.start(active.row) - scroll.top + 1.5,
    g.cols.sizeOf(active.col) - 3,
    g.rows.sizeOf(active.row) - 3,
  );
  ctx.restore();

  // Headers.
  ctx.fillStyle = theme.hdrBg;
  ctx.fillRect(0, 0, width, COL_HEADER_HEIGHT);
  ctx.fillRect(0, 0, ROW_HEADER_WIDTH, height);
  ctx.font = HEADER_FONT;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.save();
  ctx.beginPath();
  ctx.rect(ROW_HEADER_WIDTH, 0, width - ROW_HEADER_WIDTH, COL_HEADER_HEIGHT);
  ctx.clip();
  for (let k = 0; k < win.cols; k++) {
    const x = xs[k];
    const cw = xs[k + 1] - x;
    if (cw <= 0 || x + cw < ROW_HEADER_WIDTH) continue;
    const col = win.firstCol + k;
    if (col >= r.c1 && col <= r.c2) {
      ctx.fillStyle = theme.hdrActive;
      ctx.fillRect(Math.max(x, ROW_HEADER_WIDTH), 0, cw, COL_HEADER_HEIGHT);
    }
    ctx.fillStyle = theme.hdrText;
    ctx.fillText(columnName(col), x + cw / 2, COL_HEADER_HEIGHT / 2);
  }
  ctx.restore();
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, COL_HEADER_HEIGHT, ROW_HEADER_WIDTH, height - COL_HEADER_HEIGHT);
  ctx.clip();
  for (let k = 0; k < win.rows; k++) {
    const y = ys[k];
    const ch = ys[k + 1] - y;
    if (ch <= 0 || y + ch < COL_HEADER_HEIGHT) continue;
    const row = win.firstRow + k;
    if (row >= r.r1 && row <= r.r2) {
      ctx.fillStyle = theme.hdrActive;
      ctx.fillRect(0, Math.max(y, COL_HEADER_HEIGHT), ROW_HEADER_WIDTH, ch);
    }
    ctx.fillStyle = theme.hdrText;
    ctx.fillText(String(row + 1), ROW_HEADER_WIDTH / 2, y + ch / 2);
  }
  ctx.restore();

  ctx.strokeStyle = theme.gridLine;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(0, COL_HEADER_HEIGHT + 0.5);
  ctx.lineTo(width, COL_HEADER_HEIGHT + 0.5);
  ctx.moveTo(ROW_HEADER_WIDTH + 0.5, 0);
  ctx.lineTo(ROW_HEADER_WIDTH + 0.5, height);
  ctx.stroke();
}
