// Grid geometry and the selection: fixed cell sizes, A1 names, moving the
// active cell, scrolling it into view, and finding the cell under a point.
// Everything here is pure so the interaction rules can be tested as tables.

export const COL_WIDTH = 100;
export const ROW_HEIGHT = 24;
export const ROW_HEADER_WIDTH = 52;
export const COL_HEADER_HEIGHT = 24;
export const MAX_ROWS = 1048576;
export const MAX_COLS = 16384;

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

/** Moves the active cell by (dRow, dCol) within the grid; extend keeps the anchor. */
export function moveSelection(sel: Selection, dRow: number, dCol: number, extend: boolean): Selection {
  const target = {
    row: clamp(sel.active.row + dRow, 0, MAX_ROWS - 1),
    col: clamp(sel.active.col + dCol, 0, MAX_COLS - 1),
  };
  return extend ? { anchor: { ...sel.anchor }, active: target } : { anchor: { ...target }, active: target };
}

/** The scroll offsets that bring the cell fully into the visible cell area. */
export function scrollIntoView(cell: Cell, scroll: Scroll, client: Size): Scroll {
  const visibleWidth = client.width - ROW_HEADER_WIDTH;
  const visibleHeight = client.height - COL_HEADER_HEIGHT;
  const left = COL_WIDTH * cell.col;
  const top = ROW_HEIGHT * cell.row;
  let scrollLeft = scroll.left;
  let scrollTop = scroll.top;
  if (left < scrollLeft) scrollLeft = left;
  else if (left + COL_WIDTH > scrollLeft + visibleWidth) scrollLeft = left + COL_WIDTH - visibleWidth;
  if (top < scrollTop) scrollTop = top;
  else if (top + ROW_HEIGHT > scrollTop + visibleHeight) scrollTop = top + ROW_HEIGHT - visibleHeight;
  return { left: Math.max(0, scrollLeft), top: Math.max(0, scrollTop) };
}

/**
 * The cell under a point given relative to the drawing surface. A point past
 * the grid's last row or column (a drag below or right of the window at the
 * end of the sheet) gives that last row or column.
 */
export function cellAt(x: number, y: number, scroll: Scroll): Cell {
  return {
    row: clamp(Math.floor((y - COL_HEADER_HEIGHT + scroll.top) / ROW_HEIGHT), 0, MAX_ROWS - 1),
    col: clamp(Math.floor((x - ROW_HEADER_WIDTH + scroll.left) / COL_WIDTH), 0, MAX_COLS - 1),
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
export function growExtent(current: Extent, used: Extent, scroll: Scroll, viewport: Size): Extent {
  const screenRows = Math.ceil(viewport.height / ROW_HEIGHT);
  const screenCols = Math.ceil(viewport.width / COL_WIDTH);
  return {
    rows: Math.min(MAX_ROWS, Math.max(current.rows, used.rows + 200, Math.floor(scroll.top / ROW_HEIGHT) + 3 * screenRows)),
    cols: Math.min(MAX_COLS, Math.max(current.cols, used.cols + 20, Math.floor(scroll.left / COL_WIDTH) + 3 * screenCols)),
  };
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

export function visibleWindow(scroll: Scroll, viewport: Size): Window {
  const firstRow = Math.floor(scroll.top / ROW_HEIGHT);
  const firstCol = Math.floor(scroll.left / COL_WIDTH);
  const rows = Math.max(1, Math.ceil((viewport.height - COL_HEADER_HEIGHT) / ROW_HEIGHT) + 1);
  const cols = Math.max(1, Math.ceil((viewport.width - ROW_HEADER_WIDTH) / COL_WIDTH) + 1);
  return {
    firstRow,
    firstCol,
    // Never ask past the last row or column of the grid.
    rows: Math.min(rows, MAX_ROWS - firstRow),
    cols: Math.min(cols, MAX_COLS - firstCol),
    x0: ROW_HEADER_WIDTH - (scroll.left % COL_WIDTH),
    y0: COL_HEADER_HEIGHT - (scroll.top % ROW_HEIGHT),
  };
}
