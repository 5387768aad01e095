// Grid geometry and the selection: cell sizes (fixed for a new book, a sheet's
// own for an opened file), A1 names, moving the active cell, scrolling it into
// view, and finding the cell under a point. Everything here is pure so the
// interaction rules can be tested as tables.

import { Axis, layoutAxes, type AxisPair, type LayoutSizes } from './axis.ts';

export const COL_WIDTH = 100;
export const ROW_HEIGHT = 24;
export const ROW_HEADER_WIDTH = 52;
export const COL_HEADER_HEIGHT = 24;
export const MAX_ROWS = 1048576;
export const MAX_COLS = 16384;

/**
 * Row heights and column widths in pixels, hidden ones 0, and the number of rows
 * and columns frozen at the top and left (none when absent): those stay in place
 * while the rest scrolls under them.
 */
export type GridGeometry = AxisPair & { frozenRows?: number; frozenCols?: number };

/** Every row 24 px and every column 100 px: a new book and the start-up sample. */
export const FIXED_GEOMETRY: GridGeometry = {
  rows: new Axis(MAX_ROWS, ROW_HEIGHT),
  cols: new Axis(MAX_COLS, COL_WIDTH),
};

/** The geometry of an opened sheet, from its layout. */
export function sheetGeometry(layout: LayoutSizes & { frozenRows?: number; frozenCols?: number }): GridGeometry {
  const frozen = (n: number | undefined, max: number) => (Number.isFinite(n) ? Math.max(0, Math.min(max - 1, Math.trunc(n!))) : 0);
  return { ...layoutAxes(layout, MAX_ROWS, MAX_COLS), frozenRows: frozen(layout.frozenRows, MAX_ROWS), frozenCols: frozen(layout.frozenCols, MAX_COLS) };
}

/** Pixels taken by the frozen rows (height) and columns (width). */
export function frozenSize(g: GridGeometry): Size {
  return { width: g.cols.start(g.frozenCols ?? 0), height: g.rows.start(g.frozenRows ?? 0) };
}

/** Screen x of a column's left edge: frozen columns never scroll. */
export function screenX(col: number, scroll: Scroll, g: GridGeometry = FIXED_GEOMETRY): number {
  return ROW_HEADER_WIDTH + g.cols.start(col) - (col < (g.frozenCols ?? 0) ? 0 : scroll.left);
}

/** Screen y of a row's top edge: frozen rows never scroll. */
export function screenY(row: number, scroll: Scroll, g: GridGeometry = FIXED_GEOMETRY): number {
  return COL_HEADER_HEIGHT + g.rows.start(row) - (row < (g.frozenRows ?? 0) ? 0 : scroll.top);
}

export interface Cell {
  row: number;
  col: number;
}

/** The selected rectangle spans anchor and active; active is the cell being edited. */
export interface Selection {
  anchor: Cell;
  active: Cell;
}

/** A normalised rectangle, both corners included. */
export interface Rect {
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}

export interface Scroll {
  left: number;
  top: number;
}

export interface Size {
  width: number;
  height: number;
}

export function cellSelection(row: number, col: number): Selection {
  return { anchor: { row, col }, active: { row, col } };
}

export function normalise(sel: Selection): Rect {
  return {
    r1: Math.min(sel.anchor.row, sel.active.row),
    c1: Math.min(sel.anchor.col, sel.active.col),
    r2: Math.max(sel.anchor.row, sel.active.row),
    c2: Math.max(sel.anchor.col, sel.active.col),
  };
}

export function isSingleCell(rect: Rect): boolean {
  return rect.r1 === rect.r2 && rect.c1 === rect.c2;
}

/** Column letters: A..Z, AA..ZZ, AAA..XFD. */
export function columnName(col: number): string {
  let n = col + 1;
  let name = '';
  while (n > 0) {
    const rem = (n - 1) % 26;
    name = String.fromCharCode(65 + rem) + name;
    n = Math.floor((n - 1) / 26);
  }
  return name;
}

export function cellName(row: number, col: number): string {
  return columnName(col) + String(row + 1);
}

/** B2 for one cell, B2:D7 for a rectangle. */
export function nameBoxText(sel: Selection): string {
  const r = normalise(sel);
  const first = cellName(r.r1, r.c1);
  return isSingleCell(r) ? first : `${first}:${cellName(r.r2, r.c2)}`;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.max(lo, Math.min(hi, v));
}

/**
 * The index a move of `delta` from `from` lands on: clamped to the grid, then past
 * hidden ones in the direction of the move, or back to the last shown one when the
 * grid ends in hidden ones; a move with nothing shown ahead stays.
 */
function landing(axis: GridGeometry['rows'], from: number, delta: number): number {
  const target = clamp(from + delta, 0, axis.count - 1);
  if (delta === 0) return target;
  const dir = delta > 0 ? 1 : -1;
  const shown = axis.shownFrom(target, dir);
  if (shown !== -1) return shown;
  // Only hidden ones up to the end: the last shown one before it, if the move passes it.
  const back = axis.shownFrom(target, dir > 0 ? -1 : 1);
  return back === -1 || (dir > 0 ? back < from : back > from) ? from : back;
}

/** Moves the active cell by (dRow, dCol) within the grid, passing over hidden rows and columns; extend keeps the anchor. */
export function moveSelection(sel: Selection, dRow: number, dCol: number, extend: boolean, g: GridGeometry = FIXED_GEOMETRY): Selection {
  const target = {
    row: landing(g.rows, sel.active.row, dRow),
    col: landing(g.cols, sel.active.col, dCol),
  };
  return extend ? { anchor: { ...sel.anchor }, active: target } : { anchor: { ...target }, active: target };
}

/** The scroll offsets that bring the cell fully into the visible cell area. */
export function scrollIntoView(cell: Cell, scroll: Scroll, client: Size, g: GridGeometry = FIXED_GEOMETRY): Scroll {
  const frozen = frozenSize(g);
  // The scrolled part of the sheet shows from the frozen rows' and columns' end on.
  const visibleWidth = client.width - ROW_HEADER_WIDTH - frozen.width;
  const visibleHeight = client.height - COL_HEADER_HEIGHT - frozen.height;
  const left = g.cols.start(cell.col) - frozen.width;
  const top = g.rows.start(cell.row) - frozen.height;
  const width = g.cols.sizeOf(cell.col);
  const height = g.rows.sizeOf(cell.row);
  let scrollLeft = scroll.left;
  let scrollTop = scroll.top;
  // A frozen row or column is always in view along its own direction.
  if (cell.col >= (g.frozenCols ?? 0)) {
    if (left < scrollLeft) scrollLeft = left;
    else if (left + width > scrollLeft + visibleWidth) scrollLeft = left + width - visibleWidth;
  }
  if (cell.row >= (g.frozenRows ?? 0)) {
    if (top < scrollTop) scrollTop = top;
    else if (top + height > scrollTop + visibleHeight) scrollTop = top + height - visibleHeight;
  }
  return { left: Math.max(0, scrollLeft), top: Math.max(0, scrollTop) };
}

/**
 * The cell under a point given relative to the drawing surface. A point past
 * the grid's last row or column (a drag below or right of the window at the
 * end of the sheet) gives that last row or column.
 */
export function cellAt(x: number, y: number, scroll: Scroll, g: GridGeometry = FIXED_GEOMETRY): Cell {
  const frozen = frozenSize(g);
  const dx = x - ROW_HEADER_WIDTH;
  const dy = y - COL_HEADER_HEIGHT;
  // Over the frozen rows or columns a point is not moved by the scroll.
  return {
    row: g.rows.indexAt(dy < frozen.height ? dy : dy + scroll.top),
    col: g.cols.indexAt(dx < frozen.width ? dx : dx + scroll.left),
  };
}

/** Rows moved by PageUp and PageDown. */
export function pageRows(clientHeight: number): number {
  return Math.max(1, Math.floor((clientHeight - COL_HEADER_HEIGHT) / ROW_HEIGHT) - 1);
}

export interface Extent {
  rows: number;
  cols: number;
}

/** Grows the rows and columns the scroll area offers; it never shrinks. */
export function growExtent(current: Extent, used: Extent, scroll: Scroll, viewport: Size, g: GridGeometry = FIXED_GEOMETRY): Extent {
  const screenRows = Math.ceil(viewport.height / g.rows.defaultSize);
  const screenCols = Math.ceil(viewport.width / g.cols.defaultSize);
  return {
    rows: Math.min(MAX_ROWS, Math.max(current.rows, used.rows + 200, g.rows.indexAt(scroll.top) + 3 * screenRows)),
    cols: Math.min(MAX_COLS, Math.max(current.cols, used.cols + 20, g.cols.indexAt(scroll.left) + 3 * screenCols)),
  };
}

/** The scroll content's size for an extent: the headers and the offered rows and columns. */
export function contentSize(extent: Extent, g: GridGeometry = FIXED_GEOMETRY): Size {
  return { width: ROW_HEADER_WIDTH + g.cols.start(extent.cols), height: COL_HEADER_HEIGHT + g.rows.start(extent.rows) };
}

/** The rows and columns a paint covers for a viewport and scroll position. */
export interface Window {
  firstRow: number;
  firstCol: number;
  rows: number;
  cols: number;
  x0: number;
  y0: number;
}

/** The most rows or columns one paint fetches: more than any screen shows at 1 px each. */
export const MAX_WINDOW = 2048;

export function visibleWindow(scroll: Scroll, viewport: Size, g: GridGeometry = FIXED_GEOMETRY): Window {
  // The scrolled part starts under the frozen rows and right of the frozen columns.
  const frozen = frozenSize(g);
  const top = scroll.top + frozen.height;
  const left = scroll.left + frozen.width;
  const firstRow = g.rows.indexAt(top);
  const firstCol = g.cols.indexAt(left);
  const rows = g.rows.visibleCount(top, viewport.height - COL_HEADER_HEIGHT - frozen.height);
  const cols = g.cols.visibleCount(left, viewport.width - ROW_HEADER_WIDTH - frozen.width);
  return {
    firstRow,
    firstCol,
    // Never ask past the last row or column of the grid, nor for more than a screen
    // can show: a block of thousands of hidden rows on screen would otherwise be
    // fetched whole (what lies past such a block is left blank for now).
    rows: Math.min(rows, MAX_ROWS - firstRow, MAX_WINDOW),
    cols: Math.min(cols, MAX_COLS - firstCol, MAX_WINDOW),
    x0: ROW_HEADER_WIDTH + g.cols.start(firstCol) - scroll.left,
    y0: COL_HEADER_HEIGHT + g.rows.start(firstRow) - scroll.top,
  };
}

/** A frozen pane: its rows and columns and the screen area it covers. */
export interface PaneWindow {
  win: Window;
  area: { x: number; y: number; width: number; height: number };
}

/**
 * The panes of frozen rows and columns beside the scrolled window `main`: the
 * frozen rows over its columns, the frozen columns beside its rows, and their
 * corner; none when nothing is frozen.
 */
export function frozenPanes(main: Window, viewport: Size, g: GridGeometry = FIXED_GEOMETRY): PaneWindow[] {
  const fr = g.frozenRows ?? 0;
  const fc = g.frozenCols ?? 0;
  const frozen = frozenSize(g);
  const out: PaneWindow[] = [];
  const cellsWidth = viewport.width - ROW_HEADER_WIDTH - frozen.width;
  const cellsHeight = viewport.height - COL_HEADER_HEIGHT - frozen.height;
  // Frozen rows or columns beyond the window's edge are not fetched.
  const shownRows = Math.min(fr, g.rows.visibleCount(0, viewport.height - COL_HEADER_HEIGHT), MAX_WINDOW);
  const shownCols = Math.min(fc, g.cols.visibleCount(0, viewport.width - ROW_HEADER_WIDTH), MAX_WINDOW);
  if (fr > 0 && frozen.height > 0) {
    out.push({
      win: { ...main, firstRow: 0, rows: shownRows, y0: COL_HEADER_HEIGHT },
      area: { x: ROW_HEADER_WIDTH + frozen.width, y: COL_HEADER_HEIGHT, width: cellsWidth, height: frozen.height },
    });
  }
  if (fc > 0 && frozen.width > 0) {
    out.push({
      win: { ...main, firstCol: 0, cols: shownCols, x0: ROW_HEADER_WIDTH },
      area: { x: ROW_HEADER_WIDTH, y: COL_HEADER_HEIGHT + frozen.height, width: frozen.width, height: cellsHeight },
    });
  }
  if (fr > 0 && fc > 0 && frozen.width > 0 && frozen.height > 0) {
    out.push({
      win: { firstRow: 0, firstCol: 0, rows: shownRows, cols: shownCols, x0: ROW_HEADER_WIDTH, y0: COL_HEADER_HEIGHT },
      area: { x: ROW_HEADER_WIDTH, y: COL_HEADER_HEIGHT, width: frozen.width, height: frozen.height },
    });
  }
  return out;
}

/** Rows per block of the merged-range index. */
const MERGE_BLOCK = 64;
/** A range over more blocks than this is kept apart and tried by every lookup (files have few such). */
const MERGE_MAX_BLOCKS = 16;

/**
 * A sheet's merged ranges (ordered corners) indexed by blocks of rows, so that the
 * ranges meeting a window or holding a cell are found from the blocks its rows
 * fall in rather than by walking every range of the sheet at each paint. Lookups
 * give ranges in the sheet's order, the first winning where two overlap.
 */
export class MergeIndex {
  readonly ranges: ReadonlyArray<Rect>;
  /** Block number to the indexes of the ranges reaching into it, ascending. */
  private readonly blocks = new Map<number, number[]>();
  /** Ranges over more than MERGE_MAX_BLOCKS blocks, ascending. */
  private readonly tall: number[] = [];
  /** Marks of ranges already met by the current lookup, which may find a range in several blocks. */
  private readonly seen: Uint32Array;
  private stamp = 0;

  constructor(ranges: ReadonlyArray<Rect>) {
    this.ranges = ranges;
    this.seen = new Uint32Array(ranges.length);
    ranges.forEach((m, i) => {
      const b1 = Math.floor(m.r1 / MERGE_BLOCK);
      const b2 = Math.floor(m.r2 / MERGE_BLOCK);
      if (!(b2 - b1 < MERGE_MAX_BLOCKS)) {
        this.tall.push(i);
        return;
      }
      for (let b = b1; b <= b2; b++) {
        const list = this.blocks.get(b);
        if (list === undefined) this.blocks.set(b, [i]);
        else list.push(i);
      }
    });
  }

  get size(): number {
    return this.ranges.length;
  }

  /** The ranges meeting rows r1..r2 and columns c1..c2, in the sheet's order. */
  meeting(r1: number, c1: number, r2: number, c2: number): Rect[] {
    const meets = (m: Rect) => m.r2 >= r1 && m.r1 <= r2 && m.c2 >= c1 && m.c1 <= c2;
    const b1 = Math.floor(r1 / MERGE_BLOCK);
    const b2 = Math.floor(r2 / MERGE_BLOCK);
    // A window over more blocks than hold ranges: walking them all is cheaper.
    if (b2 - b1 + 1 > this.blocks.size) return this.ranges.filter(meets);
    if (++this.stamp === 0xffffffff) {
      this.seen.fill(0);
      this.stamp = 1;
    }
    const found: number[] = [];
    for (let b = b1; b <= b2; b++) {
      for (const i of this.blocks.get(b) ?? []) {
        if (this.seen[i] === this.stamp) continue;
        this.seen[i] = this.stamp;
        if (meets(this.ranges[i])) found.push(i);
      }
    }
    for (const i of this.tall) if (meets(this.ranges[i])) found.push(i);
    return found.sort((a, b) => a - b).map((i) => this.ranges[i]);
  }

  /** The range holding a cell, if any. */
  at(row: number, col: number): Rect | null {
    const holds = (m: Rect) => row >= m.r1 && row <= m.r2 && col >= m.c1 && col <= m.c2;
    let best = -1;
    for (const i of this.blocks.get(Math.floor(row / MERGE_BLOCK)) ?? []) {
      if (holds(this.ranges[i])) {
        best = i;
        break;
      }
    }
    for (const i of this.tall) {
      if (best >= 0 && i > best) break;
      if (holds(this.ranges[i])) {
        best = i;
        break;
      }
    }
    return best < 0 ? null : this.ranges[best];
  }
}

/** The merged range holding a cell, if any (ranges have ordered corners). */
export function mergeAt(merged: ReadonlyArray<Rect> | MergeIndex, row: number, col: number): Rect | null {
  if (merged instanceof MergeIndex) return merged.at(row, col);
  for (const m of merged) if (row >= m.r1 && row <= m.r2 && col >= m.c1 && col <= m.c2) return m;
  return null;
}

/** A one-cell selection inside a merged range becomes the whole range, its top-left cell active. */
export function selectMerge(sel: Selection, merged: ReadonlyArray<Rect> | MergeIndex): Selection {
  if (sel.anchor.row !== sel.active.row || sel.anchor.col !== sel.active.col) return sel;
  const m = mergeAt(merged, sel.active.row, sel.active.col);
  return m === null ? sel : { anchor: { row: m.r2, col: m.c2 }, active: { row: m.r1, col: m.c1 } };
}
