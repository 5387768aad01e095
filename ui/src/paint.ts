// Draws one frame of the grid: cell texts (with spill, fill markers and "#"
// for numbers that do not fit), grid lines, the selection and the headers.
// The caller fetches the visible rectangle's texts and kinds once per frame.

import {
  COL_HEADER_HEIGHT,
  COL_WIDTH,
  ROW_HEADER_WIDTH,
  ROW_HEIGHT,
  columnName,
  normalise,
  type Scroll,
  type Selection,
  type Size,
  type Window,
} from './geometry.ts';
import { splitFill } from './celltext.ts';

export const CELL_FONT = "13px system-ui, -apple-system, 'Segoe UI', sans-serif";
export const HEADER_FONT = "12px system-ui, -apple-system, 'Segoe UI', sans-serif";
const INSET = 4;
const TEXT_ROOM = COL_WIDTH - 2 * INSET;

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
}

function drawCellText(ctx: CanvasRenderingContext2D, text: string, kind: number, x: number, y: number, w: number): void {
  const mid = y + ROW_HEIGHT / 2;
  const fill = splitFill(text);
  if (fill !== null) {
    ctx.textAlign = 'left';
    ctx.fillText(fill.left, x + INSET, mid);
    ctx.textAlign = 'right';
    ctx.fillText(fill.right, x + COL_WIDTH - INSET, mid);
    if (fill.fill !== '' && fill.fill !== ' ') {
      const leftW = ctx.measureText(fill.left).width;
      const rightW = ctx.measureText(fill.right).width;
      const fillW = ctx.measureText(fill.fill).width;
      const n = Math.max(0, Math.floor((TEXT_ROOM - leftW - rightW) / Math.max(1, fillW)));
      ctx.textAlign = 'left';
      ctx.fillText(fill.fill.repeat(n), x + INSET + leftW, mid);
    }
    return;
  }
  if (kind === Kind.Number && w > TEXT_ROOM) {
    const n = Math.max(1, Math.floor(TEXT_ROOM / ctx.measureText('#').width));
    ctx.textAlign = 'right';
    ctx.fillText('#'.repeat(n), x + COL_WIDTH - INSET, mid);
    return;
  }
  if (kind === Kind.Number) {
    ctx.textAlign = 'right';
    ctx.fillText(text, x + COL_WIDTH - INSET, mid);
  } else if (kind === Kind.Text) {
    ctx.textAlign = 'left';
    ctx.fillText(text, x + INSET, mid);
  } else {
    ctx.textAlign = 'center';
    ctx.fillText(text, x + COL_WIDTH / 2, mid);
  }
}

/** Paints a frame on a context already scaled to device pixels. */
export function paintFrame(ctx: CanvasRenderingContext2D, f: Frame): void {
  const { viewport, scroll, win, theme } = f;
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
    const y = win.y0 + i * ROW_HEIGHT;
    for (let j = 0; j < win.cols; j++) {
      const k = i * win.cols + j;
      const kind = f.kinds[k];
      if (kind === Kind.Empty) continue;
      const text = f.texts[k];
      const x = win.x0 + j * COL_WIDTH;
      const w = ctx.measureText(text).width;
      let span = COL_WIDTH;
      if (kind === Kind.Text && w > TEXT_ROOM) {
        for (let n = j + 1; n < win.cols && f.kinds[i * win.cols + n] === Kind.Empty; n++) {
          span += COL_WIDTH;
          if (w <= span - 2 * INSET) break;
        }
      }
      ctx.save();
      ctx.beginPath();
      ctx.rect(x, y, span, ROW_HEIGHT);
      ctx.clip();
      ctx.fillStyle = kind === Kind.Error ? theme.cellError : theme.cellText;
      drawCellText(ctx, text, kind, x, y, w);
      ctx.restore();
    }
  }

  // Grid lines after the texts.
  ctx.strokeStyle = theme.gridLine;
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (let k = 0; k <= win.rows; k++) {
    const y = Math.round(win.y0 + ROW_HEIGHT * k) + 0.5;
    ctx.moveTo(ROW_HEADER_WIDTH, y);
    ctx.lineTo(width, y);
  }
  for (let k = 0; k <= win.cols; k++) {
    const x = Math.round(win.x0 + COL_WIDTH * k) + 0.5;
    ctx.moveTo(x, COL_HEADER_HEIGHT);
    ctx.lineTo(x, height);
  }
  ctx.stroke();

  // Selection.
  const r = normalise(f.selection);
  const left = ROW_HEADER_WIDTH + COL_WIDTH * r.c1 - scroll.left;
  const top = COL_HEADER_HEIGHT + ROW_HEIGHT * r.r1 - scroll.top;
  const selWidth = COL_WIDTH * (r.c2 - r.c1 + 1);
  const selHeight = ROW_HEIGHT * (r.r2 - r.r1 + 1);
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
    ROW_HEADER_WIDTH + COL_WIDTH * active.col - scroll.left + 1.5,
    COL_HEADER_HEIGHT + ROW_HEIGHT * active.row - scroll.top + 1.5,
    COL_WIDTH - 3,
    ROW_HEIGHT - 3,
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
    const x = win.x0 + COL_WIDTH * k;
    if (x + COL_WIDTH < ROW_HEADER_WIDTH) continue;
    const col = win.firstCol + k;
    if (col >= r.c1 && col <= r.c2) {
      ctx.fillStyle = theme.hdrActive;
      ctx.fillRect(Math.max(x, ROW_HEADER_WIDTH), 0, COL_WIDTH, COL_HEADER_HEIGHT);
    }
    ctx.fillStyle = theme.hdrText;
    ctx.fillText(columnName(col), x + COL_WIDTH / 2, COL_HEADER_HEIGHT / 2);
  }
  ctx.restore();
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, COL_HEADER_HEIGHT, ROW_HEADER_WIDTH, height - COL_HEADER_HEIGHT);
  ctx.clip();
  for (let k = 0; k < win.rows; k++) {
    const y = win.y0 + ROW_HEIGHT * k;
    if (y + ROW_HEIGHT < COL_HEADER_HEIGHT) continue;
    const row = win.firstRow + k;
    if (row >= r.r1 && row <= r.r2) {
      ctx.fillStyle = theme.hdrActive;
      ctx.fillRect(0, Math.max(y, COL_HEADER_HEIGHT), ROW_HEADER_WIDTH, ROW_HEIGHT);
    }
    ctx.fillStyle = theme.hdrText;
    ctx.fillText(String(row + 1), ROW_HEADER_WIDTH / 2, y + ROW_HEIGHT / 2);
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
