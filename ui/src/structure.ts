// Edits done by the engine's own operations on a sheet's rows, columns and
// blocks: inserting and deleting whole rows and columns, copying and moving
// blocks with their formulas, formats and styles, filling and sorting. Each is
// one step of the history, which the engine takes back and does again as a
// whole. The pure helpers here decide what a step acts on (the whole rows or
// columns selected, where a paste goes and whether it repeats, which rows a
// sort moves) and how the window's record of column widths follows the columns.

import type { Extent, Rect, Selection } from './geometry.ts';
import type { ColumnRange, ColumnState } from './history.ts';
import { Kind } from './paint.ts';

/** The engine's operations on rows, columns and blocks, and what deciding them reads. */
export interface StructuralBook {
  insertRows(sheet: number, row: number, count: number): void;
  deleteRows(sheet: number, row: number, count: number): void;
  insertColumns(sheet: number, col: number, count: number): void;
  deleteColumns(sheet: number, col: number, count: number): void;
  copyRange(sheet: number, r1: number, c1: number, r2: number, c2: number, toSheet: number, toRow: number, toCol: number, toLastRow?: number, toLastCol?: number): void;
  moveRange(sheet: number, r1: number, c1: number, r2: number, c2: number, toSheet: number, toRow: number, toCol: number): void;
  fillRange(sheet: number, r1: number, c1: number, r2: number, c2: number, toR1: number, toC1: number, toR2: number, toC2: number, series: boolean): void;
  sortRange(sheet: number, r1: number, c1: number, r2: number, c2: number, keys: Array<[number, boolean]>): void;
  currentRegion(sheet: number, row: number, col: number): ArrayLike<number>;
  rangeKinds(sheet: number, r1: number, c1: number, r2: number, c2: number): Uint8Array;
  undoStructuralEdit(): boolean;
  redoStructuralEdit(): boolean;
}

/** Consecutive whole rows or columns. */
export interface Lines {
  axis: 'rows' | 'cols';
  first: number;
  count: number;
}

/**
 * The whole rows or columns a selection covers: rows when it spans every column
 * the grid offers, columns when it spans every row; null for any other selection
 * and for the whole sheet (which is both).
 */
export function selectedLines(rect: Rect, extent: Extent): Lines | null {
  const allCols = rect.c1 === 0 && rect.c2 >= extent.cols - 1;
  const allRows = rect.r1 === 0 && rect.r2 >= extent.rows - 1;
  if (allCols === allRows) return null;
  return allCols ? { axis: 'rows', first: rect.r1, count: rect.r2 - rect.r1 + 1 } : { axis: 'cols', first: rect.c1, count: rect.c2 - rect.c1 + 1 };
}

/**
 * The lines a header's menu acts on: the selected whole rows (columns) when they
 * hold the clicked one, else the clicked row (column) alone.
 */
export function menuLines(rect: Rect, extent: Extent, axis: Lines['axis'], index: number): Lines {
  const sel = selectedLines(rect, extent);
  if (sel !== null && sel.axis === axis && index >= sel.first && index < sel.first + sel.count) return sel;
  return { axis, first: index, count: 1 };
}

/** The selection of whole lines over the rows and columns the grid offers, its first cell active. */
export function linesSelection(lines: Lines, extent: Extent): Selection {
  const last = lines.first + lines.count - 1;
  return lines.axis === 'rows'
    ? { anchor: { row: last, col: extent.cols - 1 }, active: { row: lines.first, col: 0 } }
    : { anchor: { row: extent.rows - 1, col: last }, active: { row: 0, col: lines.first } };
}

/** Inserts or deletes whole lines of a sheet with the engine. */
export function editLines(book: StructuralBook, sheet: number, lines: Lines, insert: boolean): void {
  if (lines.axis === 'rows') {
    if (insert) book.insertRows(sheet, lines.first, lines.count);
    else book.deleteRows(sheet, lines.first, lines.count);
  } else if (insert) {
    book.insertColumns(sheet, lines.first, lines.count);
  } else {
    book.deleteColumns(sheet, lines.first, lines.count);
  }
}

/**
 * Runs a step's engine operations in order and gives how many were done. When
 * one is refused, those already done are taken back and its error is thrown, so
 * that a step changes the book whole or not at all.
 */
export function runOperations(book: Pick<StructuralBook, 'undoStructuralEdit'>, operations: ReadonlyArray<() => void>): number {
  let done = 0;
  try {
    for (const operation of operations) {
      operation();
      done++;
    }
  } catch (e) {
    for (; done > 0; done--) book.undoStructuralEdit();
    throw e;
  }
  return done;
}

/** Index i after lines are inserted or deleted: null for a deleted one. */
function shifted(i: number, lines: Lines, insert: boolean): number | null {
  if (i < lines.first) return i;
  if (insert) return i + lines.count;
  return i < lines.first + lines.count ? null : i - lines.count;
}

/** The user's column widths (column to px) after columns are inserted or deleted: they stay with their columns. */
export function shiftWidths(widths: ReadonlyMap<number, number>, lines: Lines, insert: boolean): ReadonlyMap<number, number> {
  if (lines.axis !== 'cols' || widths.size === 0) return widths;
  const out = new Map<number, number>();
  for (const [col, px] of widths) {
    const to = shifted(col, lines, insert);
    if (to !== null) out.set(to, px);
  }
  return out;
}

/**
 * Column ranges after columns are inserted or deleted: each keeps its columns;
 * columns inserted inside a range take its width, a deleted part of a range goes.
 */
export function shiftRanges(ranges: ReadonlyArray<ColumnRange>, lines: Lines, insert: boolean): ColumnRange[] {
  if (lines.axis !== 'cols') return [...ranges];
  const out: ColumnRange[] = [];
  const end = lines.first + lines.count; // first column after the lines
  for (const r of ranges) {
    if (insert) {
      if (r.last < lines.first) out.push({ ...r });
      else if (r.first >= lines.first) out.push({ ...r, first: r.first + lines.count, last: r.last + lines.count });
      else out.push({ ...r, last: r.last + lines.count });
      continue;
    }
    // The range's columns outside the deleted ones, moved left past them.
    const first = r.first < lines.first ? r.first : Math.max(r.first, end);
    const last = r.last >= end ? r.last : Math.min(r.last, lines.first - 1);
    if (first > last) continue;
    out.push({ ...r, first: first >= end ? first - lines.count : first, last: last >= end ? last - lines.count : last });
  }
  return out;
}

/** The window's record of a sheet's column widths after whole lines are inserted or deleted. */
export function shiftColumnState(state: ColumnState, lines: Lines, insert: boolean): ColumnState {
  return {
    widths: shiftWidths(state.widths, lines, insert),
    original: state.original === null ? null : shiftRanges(state.original, lines, insert),
  };
}

/** What the window put on the clipboard at its last copy or cut. */
export interface Clip {
  sheet: number;
  rect: Rect;
  cut: boolean;
  /** The displayed texts it put there. */
  text: string;
}

/** Line ends as one form: the system clipboard may give CRLF back for LF. */
function sameLines(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

/** True when a pasted text is what the window last put on the clipboard: the paste copies (or moves) that block itself. */
export function isOwnClip(clip: Clip | null, text: string): clip is Clip {
  return clip !== null && sameLines(clip.text) === sameLines(text);
}

/**
 * Where a copied block is pasted: from the selection's top-left corner, and
 * over the whole selection when it is a whole multiple of the block in both
 * directions (the block repeated), else once.
 */
export function pasteArea(block: Rect, target: Rect): { rect: Rect; repeat: boolean } {
  const h = block.r2 - block.r1 + 1;
  const w = block.c2 - block.c1 + 1;
  const th = target.r2 - target.r1 + 1;
  const tw = target.c2 - target.c1 + 1;
  const repeat = th % h === 0 && tw % w === 0 && (th > h || tw > w);
  if (repeat) return { rect: { ...target }, repeat };
  return { rect: { r1: target.r1, c1: target.c1, r2: target.r1 + h - 1, c2: target.c1 + w - 1 }, repeat };
}

/**
 * The rows a sort of a data region moves: all of them, or all but the first
 * when that row reads as a header, its key cell a text over a number (kinds
 * of the key column's first two cells).
 */
export function sortRows(region: Rect, keyKinds: ArrayLike<number>): Rect {
  const header = region.r2 > region.r1 && keyKinds[0] === Kind.Text && keyKinds[1] === Kind.Number;
  return header ? { ...region, r1: region.r1 + 1 } : { ...region };
}

/** The selection as a rectangle from its first corner, its top-left cell active. */
export function rectSelection(r: Rect): Selection {
  return { anchor: { row: r.r2, col: r.c2 }, active: { row: r.r1, col: r.c1 } };
}
