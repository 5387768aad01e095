// The edit operations that change a workbook (commit, clear, apply a format,
// paste), each giving an edit record, and replaying records for undo and redo.
// Cell edits are undone by entering the old inputs and formats again; the
// engine's own operations on rows, columns and blocks (insert, delete, copy,
// move, fill, sort) are counted in the record and taken back by the engine.

import { MAX_COLS, MAX_ROWS, type Rect, type Selection } from './geometry.ts';
import { joinCopy, splitPaste } from './celltext.ts';

/** The part of the engine's Book these operations use. */
export interface EditableBook {
  extent(sheet: number): ArrayLike<number>;
  inputText(sheet: number, row: number, col: number): string;
  setInput(sheet: number, row: number, col: number, text: string): void;
  formatCode(sheet: number, row: number, col: number): string;
  setFormat(sheet: number, row: number, col: number, code: string): void;
  rangeDisplay(sheet: number, r1: number, c1: number, r2: number, c2: number): string[];
}

export interface CellChange {
  row: number;
  col: number;
  before: string;
  after: string;
  fmtBefore?: string;
  fmtAfter?: string;
}

/**
 * A column width the user changed, in px: `before` or `after` null stands for
 * the sheet's own width (the window keeps only widths the user set).
 */
export interface WidthChange {
  col: number;
  before: number | null;
  after: number | null;
}

/** A column range of a sheet's layout: widths in characters, as files give them. */
export interface ColumnRange {
  first: number;
  last: number;
  width: number;
}

/**
 * What the window keeps of a sheet's column widths: the widths the user set (px)
 * and the sheet's own columns from before the user's first change (null until then).
 */
export interface ColumnState {
  widths: ReadonlyMap<number, number>;
  original: ReadonlyArray<ColumnRange> | null;
}

export interface EditRecord {
  sheet: number;
  changes: CellChange[];
  /** Column widths changed by the same step, if any. */
  widths?: WidthChange[];
  /**
   * Engine operations the step performed (rows or columns inserted or deleted, a
   * block copied, moved, filled or sorted): undo asks the engine to take back as
   * many, redo to do them again, in order.
   */
  structural?: number;
  /** The sheet's column widths as the window kept them before and after a step that moved columns. */
  columns?: { before: ColumnState; after: ColumnState };
  /** The selection before and after a step of engine operations, given back by undo and redo. */
  selection?: { before: Selection; after: Selection };
}

/** True when replaying the record changes something. */
export function recordsChange(record: EditRecord): boolean {
  return record.changes.length > 0 || (record.widths ?? []).length > 0 || (record.structural ?? 0) > 0;
}

/** The largest block a format is applied to, from the selection's top-left corner. */
export const FORMAT_MAX_ROWS = 5001;
export const FORMAT_MAX_COLS = 201;

export function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The saved state when the book has a change the history cannot take back: no state matches it. */
const NO_SAVED_STATE = -1;

/**
 * Undo and redo stacks; a record that changes nothing is never pushed. The
 * history also tells whether the book differs from the state it was last saved
 * (or opened, or made) in: each record pushed gets a number, and the book's state
 * is the number of the last record it replays, 0 before the first. Undo and redo
 * move between states, so undoing back to the saved one leaves nothing unsaved.
 */
export class History {
  undoStack: EditRecord[] = [];
  redoStack: EditRecord[] = [];
  private readonly numbers = new WeakMap<EditRecord, number>();
  private lastNumber = 0;
  private savedState = 0;

  /** Pushes a new record and empties the redo stack; false when there was nothing to record. */
  push(record: EditRecord): boolean {
    if (!recordsChange(record)) return false;
    this.undoStack.push(record);
    this.numbers.set(record, ++this.lastNumber);
    this.redoStack.length = 0;
    return true;
  }

  /** The book's state: the number of the top undo record, 0 when there is none. */
  state(): number {
    const top = this.undoStack[this.undoStack.length - 1];
    return top === undefined ? 0 : (this.numbers.get(top) ?? NO_SAVED_STATE);
  }

  /** Notes that the book was saved as it was in `state` (by default the current one). */
  markSaved(state: number = this.state()): void {
    this.savedState = state;
  }

  /** Notes a change the history does not record (a sheet added): no state is the saved one any more. */
  markUnrecorded(): void {
    this.savedState = NO_SAVED_STATE;
  }

  /** Whether the book differs from the state it was last saved in. */
  get modified(): boolean {
    return this.state() !== this.savedState;
  }

  /** Moves the top undo record to the redo stack and returns it for replay with before. */
  takeUndo(): EditRecord | undefined {
    const record = this.undoStack.pop();
    if (record) this.redoStack.push(record);
    return record;
  }

  /** Moves the top redo record to the undo stack and returns it for replay with after. */
  takeRedo(): EditRecord | undefined {
    const record = this.redoStack.pop();
    if (record) this.undoStack.push(record);
    return record;
  }

  /** Empties both stacks; the book as it is now counts as saved (a new or just opened book). */
  clear(): void {
    this.undoStack.length = 0;
    this.redoStack.length = 0;
    this.savedState = 0;
  }
}

export type CommitResult = { record: EditRecord } | { error: string };

/**
 * Enters a cell's input and gives the change to record: the engine may give a
 * cell of the General format a format that shows the typed value (a date, an
 * amount of money, a percentage), so the format codes before and after are
 * recorded too when they differ. Throws what setInput throws, with nothing changed.
 */
function enterInput(book: EditableBook, sheet: number, row: number, col: number, text: string): CellChange {
  const before = book.inputText(sheet, row, col);
  const fmtBefore = book.formatCode(sheet, row, col);
  book.setInput(sheet, row, col, text);
  const fmtAfter = book.formatCode(sheet, row, col);
  const change: CellChange = { row, col, before, after: text };
  if (fmtAfter !== fmtBefore) {
    change.fmtBefore = fmtBefore;
    change.fmtAfter = fmtAfter;
  }
  return change;
}

/** Enters one cell's input; a refused input gives the engine's message and no record. */
export function commitInput(book: EditableBook, sheet: number, row: number, col: number, text: string): CommitResult {
  try {
    return { record: { sheet, changes: [enterInput(book, sheet, row, col, text)] } };
  } catch (e) {
    return { error: errorMessage(e) };
  }
}

/** Empties the non-empty cells of the rectangle within the used area. */
export function clearRect(book: EditableBook, sheet: number, rect: Rect): EditRecord {
  const used = book.extent(sheet);
  const lastRow = Math.min(rect.r2, used[0] - 1);
  const lastCol = Math.min(rect.c2, used[1] - 1);
  const changes: CellChange[] = [];
  for (let row = rect.r1; row <= lastRow; row++) {
    for (let col = rect.c1; col <= lastCol; col++) {
      const before = book.inputText(sheet, row, col);
      if (before === '') continue;
      changes.push({ row, col, before, after: '' });
      try {
        book.setInput(sheet, row, col, '');
      } catch {
        // Clearing never fails; a refusal would leave the cell as it was.
      }
    }
  }
  return { sheet, changes };
}

/** Sets a format code on at most FORMAT_MAX_ROWS x FORMAT_MAX_COLS cells of the selection. */
export function applyFormat(book: EditableBook, sheet: number, rect: Rect, code: string): EditRecord {
  const lastRow = Math.min(rect.r2, rect.r1 + FORMAT_MAX_ROWS - 1);
  const lastCol = Math.min(rect.c2, rect.c1 + FORMAT_MAX_COLS - 1);
  const changes: CellChange[] = [];
  for (let row = rect.r1; row <= lastRow; row++) {
    for (let col = rect.c1; col <= lastCol; col++) {
      const input = book.inputText(sheet, row, col);
      changes.push({ row, col, before: input, after: input, fmtBefore: book.formatCode(sheet, row, col), fmtAfter: code });
      book.setFormat(sheet, row, col, code);
    }
  }
  return { sheet, changes };
}

export interface PasteResult {
  record: EditRecord;
  /** The pasted block: from the top-left corner over the lines and the longest line. */
  rect: Rect;
}

/** Enters tab-separated text from (row, col); a refused field is stored as text behind an apostrophe. */
export function pasteText(book: EditableBook, sheet: number, row: number, col: number, text: string): PasteResult {
  const lines = splitPaste(text);
  const changes: CellChange[] = [];
  let longest = 0;
  lines.forEach((fields, i) => {
    longest = Math.max(longest, fields.length);
    fields.forEach((field, j) => {
      const r = row + i;
      const c = col + j;
      if (r >= MAX_ROWS || c >= MAX_COLS) return;
      try {
        changes.push(enterInput(book, sheet, r, c, field));
      } catch {
        try {
          changes.push(enterInput(book, sheet, r, c, "'" + field));
        } catch {
          // Left as it was.
        }
      }
    });
  });
  const rect = {
    r1: row,
    c1: col,
    r2: Math.min(MAX_ROWS - 1, row + lines.length - 1),
    c2: Math.min(MAX_COLS - 1, col + Math.max(1, longest) - 1),
  };
  return { record: { sheet, changes }, rect };
}

/**
 * Enters a record's inputs (and formats) again in the given direction; errors
 * are ignored. A recorded format is set before the input, so that the input is
 * read under it, and again after it if entering the input gave the cell another
 * one (a date typed into a General cell gets a date format), so that the cell
 * ends with the recorded format.
 */
export function replay(book: EditableBook, record: EditRecord, direction: 'before' | 'after'): void {
  for (const change of record.changes) {
    const fmt = direction === 'before' ? change.fmtBefore : change.fmtAfter;
    if (fmt !== undefined) book.setFormat(record.sheet, change.row, change.col, fmt);
    try {
      book.setInput(record.sheet, change.row, change.col, direction === 'before' ? change.before : change.after);
    } catch {
      // A text the engine refuses now stays as the cell holds it.
    }
    if (fmt !== undefined && book.formatCode(record.sheet, change.row, change.col) !== fmt) {
      book.setFormat(record.sheet, change.row, change.col, fmt);
    }
  }
}

/**
 * The user's column widths (column to px) of the record's sheet after replaying
 * its width changes in the given direction; a null width goes back to the sheet's own.
 */
export function replayWidths(widths: ReadonlyMap<number, number>, record: EditRecord, direction: 'before' | 'after'): ReadonlyMap<number, number> {
  if ((record.widths ?? []).length === 0) return widths;
  const out = new Map(widths);
  const changes = record.widths ?? [];
  // Undo walks the changes backwards, so that a column changed twice ends as it began.
  for (const w of direction === 'before' ? [...changes].reverse() : changes) {
    const px = direction === 'before' ? w.before : w.after;
    if (px === null) out.delete(w.col);
    else out.set(w.col, px);
  }
  return out;
}

/** The selection's displayed texts, cut to the used area but keeping its first row and column. */
export function copyText(book: EditableBook, sheet: number, rect: Rect): string {
  const used = book.extent(sheet);
  const lastRow = Math.min(rect.r2, Math.max(rect.r1, used[0] - 1));
  const lastCol = Math.min(rect.c2, Math.max(rect.c1, used[1] - 1));
  const rows: string[][] = [];
  for (let row = rect.r1; row <= lastRow; row++) rows.push(book.rangeDisplay(sheet, row, rect.c1, row, lastCol));
  return joinCopy(rows);
}
