// The engine for JavaScript: loads the WebAssembly module and exposes the Book
// class over its C ABI. Texts cross as UTF-8; list results are copies the caller
// owns; the failing operations throw an Error carrying the engine's message.

interface Exports {
  memory: WebAssembly.Memory;
  _initialize?: () => void;
  kelvo_alloc(size: number): number;
  kelvo_dealloc(ptr: number): void;
  kelvo_result(): number;
  kelvo_heap_end(): number;
  kelvo_result_len(): number;
  kelvo_book_new(): number;
  kelvo_book_open(ptr: number, len: number): number;
  kelvo_check_stored(ptr: number, len: number): number;
  kelvo_book_open_csv(ptr: number, len: number, separator: number): number;
  kelvo_save_xlsx(book: number): number;
  kelvo_save_csv(book: number, sheet: number): number;
  kelvo_edited(book: number): number;
  kelvo_book_free(book: number): void;
  kelvo_sheet_count(book: number): number;
  kelvo_sheet_name(book: number, sheet: number): number;
  kelvo_add_sheet(book: number, ptr: number, len: number): number;
  kelvo_extent(book: number, sheet: number): number;
  kelvo_set_input(book: number, sheet: number, row: number, col: number, ptr: number, len: number): number;
  kelvo_input_text(book: number, sheet: number, row: number, col: number): number;
  kelvo_display(book: number, sheet: number, row: number, col: number): number;
  kelvo_format_code(book: number, sheet: number, row: number, col: number): number;
  kelvo_set_format(book: number, sheet: number, row: number, col: number, ptr: number, len: number): void;
  kelvo_range_display(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number): number;
  kelvo_range_kinds(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number): number;
  kelvo_range_stats(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number): number;
  kelvo_circular(book: number): number;
  kelvo_next_filled(book: number, sheet: number, row: number, col: number, direction: number): number;
  kelvo_next_empty(book: number, sheet: number, row: number, col: number, direction: number): number;
  kelvo_find_text(book: number, sheet: number, ptr: number, len: number, inFormulas: number): number;
  kelvo_resolve_reference(book: number, sheet: number, ptr: number, len: number): number;
  kelvo_range_styles(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number): number;
  kelvo_style_count(book: number): number;
  kelvo_styles(book: number, first: number): number;
  kelvo_sheet_layout(book: number, sheet: number): number;
  kelvo_set_column_width(book: number, sheet: number, col: number, width: number): void;
  kelvo_insert_delete(book: number, kind: number, sheet: number, at: number, count: number): number;
  kelvo_copy_range(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number, toSheet: number, toRow: number, toCol: number, toLastRow: number, toLastCol: number): number;
  kelvo_move_range(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number, toSheet: number, toRow: number, toCol: number): number;
  kelvo_fill_range(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number, toR1: number, toC1: number, toR2: number, toC2: number, series: number): number;
  kelvo_sort_range(book: number, sheet: number, r1: number, c1: number, r2: number, c2: number, keys: number, count: number): number;
  kelvo_undo_structure(book: number, redo: number): number;
  kelvo_current_region(book: number, sheet: number, row: number, col: number): number;
}

/** A border line: its style code (thin 0, medium 1, thick 2, dashed 3, dotted 4, double 5, hair 6, mediumDashed 7, dashDot 8, mediumDashDot 9, dashDotDot 10, mediumDashDotDot 11, slantDashDot 12) and ARGB colour. */
export interface BorderLine {
  style: number;
  colour: number;
}

/** A cell style record. Colours are ARGB numbers (alpha in the top byte); null means not set. */
export interface CellStyleRecord {
  fontName: string | null;
  /** Point size in hundredths (11 pt is 1100). */
  fontSize: number | null;
  bold: boolean;
  italic: boolean;
  /** 0 none, 1 single, 2 double, 3 single accounting, 4 double accounting. */
  underline: number;
  strike: boolean;
  /** 0 baseline, 1 superscript, 2 subscript. */
  verticalPosition: number;
  fontColour: number | null;
  fill: number | null;
  /** Lines by side; null where the side has none. */
  borders: { left: BorderLine | null; right: BorderLine | null; top: BorderLine | null; bottom: BorderLine | null };
  /** 0 general, 1 left, 2 center, 3 right, 4 fill, 5 justify, 6 centerContinuous, 7 distributed. */
  horizontal: number;
  /** 0 top, 1 center, 2 bottom, 3 justify, 4 distributed. */
  vertical: number;
  wrap: boolean;
  indent: number;
  rotation: number;
}

/** A sheet's layout: widths in characters and heights in points, as the file gave them. */
export interface SheetLayout {
  defaultColumnWidth: number;
  defaultRowHeight: number;
  frozenRows: number;
  frozenCols: number;
  showGridLines: boolean;
  /** In the file's order; where two ranges overlap, the later one counts. */
  columns: Array<{ first: number; last: number; width: number; hidden: boolean }>;
  /**
   * One record per row with a height or hidden, ascending, as three arrays (a sheet
   * may have a million): row indexes, heights in points, hidden flags (1 or 0).
   */
  rows: { row: Uint32Array; height: Float64Array; hidden: Uint8Array };
  /** Corners ordered. */
  merged: Array<{ r1: number; c1: number; r2: number; c2: number }>;
}

const STYLE_WORDS = 11;
/** The engine's answer for "no such cell". */
const NO_CELL = 0xffffffff;
const NO_LINE = 255;

/** The largest rectangle a range call may ask for; callers ask for screens and selections. */
const MAX_RANGE_CELLS = 16 * 1024 * 1024;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

let wasm: Exports | null = null;
let scratchPtr = 0;
let scratchSize = 0;

function engine(): Exports {
  if (wasm === null) throw new Error('The engine is not loaded: call loadKelvo() first');
  return wasm;
}

/** Writes text into the scratch area and returns its byte length. */
function putText(text: string): number {
  const w = engine();
  const needed = text.length * 3;
  if (needed > scratchSize) {
    if (scratchPtr !== 0) w.kelvo_dealloc(scratchPtr);
    scratchSize = Math.max(needed, 4096);
    scratchPtr = w.kelvo_alloc(scratchSize);
  }
  const view = new Uint8Array(w.memory.buffer, scratchPtr, scratchSize);
  return encoder.encodeInto(text, view).written;
}

function resultBytes(len: number): Uint8Array {
  const w = engine();
  return new Uint8Array(w.memory.buffer, w.kelvo_result(), len);
}

function resultText(len: number): string {
  return len === 0 ? '' : decoder.decode(resultBytes(len));
}

function checkIndex(name: string, value: number): number {
  if (!Number.isInteger(value) || value < 0 || value > 0xffffffff) {
    throw new RangeError(`${name} must be an unsigned 32-bit integer, got ${value}`);
  }
  return value;
}

function checkCorners(sheet: number, r1: number, c1: number, r2: number, c2: number): void {
  checkIndex('sheet', sheet);
  checkIndex('r1', r1);
  checkIndex('c1', c1);
  checkIndex('r2', r2);
  checkIndex('c2', c2);
}

/** The rectangle's number of cells (0 when inverted); refuses rectangles too large to list. */
function checkRect(sheet: number, r1: number, c1: number, r2: number, c2: number): number {
  checkCorners(sheet, r1, c1, r2, c2);
  if (r1 > r2 || c1 > c2) return 0;
  const cells = (r2 - r1 + 1) * (c2 - c1 + 1);
  if (cells > MAX_RANGE_CELLS) {
    throw new RangeError(`rectangle of ${cells} cells is larger than ${MAX_RANGE_CELLS}`);
  }
  return cells;
}

export class Book {
  private handle: number;

  constructor(handle?: number) {
    this.handle = handle ?? engine().kelvo_book_new();
  }

  /** A new Book holding the file's workbook; throws with the reader's message. */
  static openXlsx(bytes: Uint8Array): Book {
    const w = engine();
    const ptr = w.kelvo_alloc(bytes.length);
    try {
      new Uint8Array(w.memory.buffer, ptr, bytes.length).set(bytes);
      const handle = w.kelvo_book_open(ptr, bytes.length);
      if (handle === 0) {
        throw new Error(resultText(w.kelvo_result_len()));
      }
      return new Book(handle);
    } finally {
      w.kelvo_dealloc(ptr);
    }
  }

  /**
   * A new Book of one sheet from comma- or tab-separated text (UTF-8, with or without
   * a byte-order mark): the separator is sniffed from the first lines unless given
   * ('\t' for a .tsv file), and each field is read as if typed. Throws with the
   * reader's message.
   */
  static openCsv(bytes: Uint8Array, separator?: string): Book {
    const w = engine();
    const code = separator === undefined ? 256 : separator.charCodeAt(0);
    if (separator !== undefined && (separator.length !== 1 || code > 127)) {
      throw new RangeError('separator must be one ASCII character');
    }
    const ptr = w.kelvo_alloc(bytes.length);
    try {
      new Uint8Array(w.memory.buffer, ptr, bytes.length).set(bytes);
      const handle = w.kelvo_book_open_csv(ptr, bytes.length, code);
      if (handle === 0) {
        throw new Error(resultText(w.kelvo_result_len()));
      }
      return new Book(handle);
    } finally {
      w.kelvo_dealloc(ptr);
    }
  }

  /**
   * Opens the file and compares the formula values it stored with the recalculated
   * ones: one line per differing cell (sheet, cell, input, stored, ours, and "clock"
   * for cells that read the clock or random draws), then a summary line. Throws with
   * the reader's message.
   */
  static checkStoredValues(bytes: Uint8Array): string {
    const w = engine();
    const ptr = w.kelvo_alloc(bytes.length);
    try {
      new Uint8Array(w.memory.buffer, ptr, bytes.length).set(bytes);
      const ok = w.kelvo_check_stored(ptr, bytes.length);
      const text = resultText(w.kelvo_result_len());
      if (ok === 0) throw new Error(text);
      return text;
    } finally {
      w.kelvo_dealloc(ptr);
    }
  }

  private live(): number {
    if (this.handle === 0) throw new Error('This Book has been freed');
    return this.handle;
  }

  free(): void {
    if (this.handle !== 0) engine().kelvo_book_free(this.handle);
    this.handle = 0;
  }

  /**
   * The book as a spreadsheet package (.xlsx bytes): written over the file it was
   * opened from, keeping every part it does not model, or as a new package. Changes
   * nothing in the book; throws with the writer's message.
   */
  saveXlsx(): Uint8Array {
    const w = engine();
    const ok = w.kelvo_save_xlsx(this.live());
    const len = w.kelvo_result_len();
    if (ok === 0) throw new Error(resultText(len));
    return resultBytes(len).slice();
  }

  /** A sheet's displayed values as CSV text (RFC 4180, CRLF line ends). */
  saveCsv(sheet: number): string {
    return resultText(engine().kelvo_save_csv(this.live(), checkIndex('sheet', sheet)));
  }

  /** Whether anything was entered, formatted or added since the book was made or opened. */
  edited(): boolean {
    return engine().kelvo_edited(this.live()) !== 0;
  }

  sheetCount(): number {
    return engine().kelvo_sheet_count(this.live()) >>> 0;
  }

  sheetName(sheet: number): string {
    return resultText(engine().kelvo_sheet_name(this.live(), checkIndex('sheet', sheet)));
  }

  addSheet(name: string): number {
    const len = putText(name);
    return engine().kelvo_add_sheet(this.live(), scratchPtr, len) >>> 0;
  }

  extent(sheet: number): Uint32Array {
    const len = engine().kelvo_extent(this.live(), checkIndex('sheet', sheet));
    return new Uint32Array(resultBytes(len).slice().buffer);
  }

  setInput(sheet: number, row: number, col: number, text: string): void {
    const len = putText(text);
    const w = engine();
    const failed = w.kelvo_set_input(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col), scratchPtr, len);
    if (failed !== 0) throw new Error(resultText(w.kelvo_result_len()));
  }

  inputText(sheet: number, row: number, col: number): string {
    return resultText(engine().kelvo_input_text(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col)));
  }

  display(sheet: number, row: number, col: number): string {
    return resultText(engine().kelvo_display(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col)));
  }

  formatCode(sheet: number, row: number, col: number): string {
    return resultText(engine().kelvo_format_code(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col)));
  }

  setFormat(sheet: number, row: number, col: number, code: string): void {
    const len = putText(code);
    engine().kelvo_set_format(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col), scratchPtr, len);
  }

  rangeDisplay(sheet: number, r1: number, c1: number, r2: number, c2: number): string[] {
    const cells = checkRect(sheet, r1, c1, r2, c2);
    if (cells === 0) return [];
    const w = engine();
    const len = w.kelvo_range_display(this.live(), sheet, r1, c1, r2, c2);
    const base = w.kelvo_result();
    const buffer = w.memory.buffer;
    const count = new Uint32Array(buffer, base, 1)[0];
    const ends = new Uint32Array(buffer, base + 4, count);
    const headerBytes = 4 + 4 * count;
    const whole = len > headerBytes ? decoder.decode(new Uint8Array(buffer, base + headerBytes, len - headerBytes)) : '';
    const out = new Array<string>(count);
    let start = 0;
    for (let i = 0; i < count; i++) {
      const end = ends[i];
      out[i] = end === start ? '' : whole.slice(start, end);
      start = end;
    }
    return out;
  }

  rangeKinds(sheet: number, r1: number, c1: number, r2: number, c2: number): Uint8Array {
    const cells = checkRect(sheet, r1, c1, r2, c2);
    if (cells === 0) return new Uint8Array(0);
    const len = engine().kelvo_range_kinds(this.live(), sheet, r1, c1, r2, c2);
    return resultBytes(len).slice();
  }

  rangeStats(sheet: number, r1: number, c1: number, r2: number, c2: number): Float64Array {
    checkCorners(sheet, r1, c1, r2, c2);
    const len = engine().kelvo_range_stats(this.live(), sheet, r1, c1, r2, c2);
    return new Float64Array(resultBytes(len).slice().buffer);
  }

  circular(): Uint32Array {
    const len = engine().kelvo_circular(this.live());
    return new Uint32Array(resultBytes(len).slice().buffer);
  }

  /**
   * The row (directions 0 up, 1 down) or column (2 left, 3 right) of the nearest
   * cell beyond (row, col) whose value is not empty; -1 when there is none.
   */
  nextFilled(sheet: number, row: number, col: number, direction: number): number {
    const got = engine().kelvo_next_filled(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col), checkIndex('direction', direction)) >>> 0;
    return got === NO_CELL ? -1 : got;
  }

  /** The same for the nearest empty cell; -1 when the data reaches the sheet's edge. */
  nextEmpty(sheet: number, row: number, col: number, direction: number): number {
    const got = engine().kelvo_next_empty(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col), checkIndex('direction', direction)) >>> 0;
    return got === NO_CELL ? -1 : got;
  }

  /**
   * The cells whose display text (or input text, with inFormulas) contains the text,
   * ignoring case: row and column pairs in row-major order, at most 100,000 of them;
   * capped tells that there were more.
   */
  findText(sheet: number, text: string, inFormulas: boolean): { cells: Uint32Array; capped: boolean } {
    const len = putText(text);
    const got = engine().kelvo_find_text(this.live(), checkIndex('sheet', sheet), scratchPtr, len, inFormulas ? 1 : 0);
    const bytes = resultBytes(got).slice();
    const words = new Uint32Array(bytes.buffer);
    return { cells: words.subarray(1), capped: words[0] === 1 };
  }

  /**
   * What a typed reference stands for (a cell, a range, a whole column or row, with
   * or without a sheet name, or a defined name for one of these), read from the
   * given sheet: [sheet, r1, c1, r2, c2] with ordered corners, or null.
   */
  resolveReference(sheet: number, text: string): Uint32Array | null {
    const len = putText(text);
    const got = engine().kelvo_resolve_reference(this.live(), checkIndex('sheet', sheet), scratchPtr, len);
    return got === 0 ? null : new Uint32Array(resultBytes(got).slice().buffer);
  }

  /** The style index of every position of the rectangle, row by row (0 where no cell is stored). */
  rangeStyles(sheet: number, r1: number, c1: number, r2: number, c2: number): Uint32Array {
    const cells = checkRect(sheet, r1, c1, r2, c2);
    if (cells === 0) return new Uint32Array(0);
    const len = engine().kelvo_range_styles(this.live(), sheet, r1, c1, r2, c2);
    return new Uint32Array(resultBytes(len).slice().buffer);
  }

  /** Number of style records; index 0 is the default style. */
  styleCount(): number {
    return engine().kelvo_style_count(this.live()) >>> 0;
  }

  /** The style records from index `first` (default 0) to the last. */
  styles(first = 0): CellStyleRecord[] {
    const len = engine().kelvo_styles(this.live(), checkIndex('first', first));
    const bytes = resultBytes(len).slice();
    const count = new Uint32Array(bytes.buffer, 0, 1)[0];
    const words = new Uint32Array(bytes.buffer, 4, count * (STYLE_WORDS + 1));
    const namesAt = 4 * (1 + count * (STYLE_WORDS + 1));
    const out: CellStyleRecord[] = [];
    let nameStart = 0;
    for (let i = 0; i < count; i++) {
      const w = (k: number) => words[i * STYLE_WORDS + k];
      const flags = w(0);
      const nameEnd = words[count * STYLE_WORDS + i];
      const line = (shift: number, colourWord: number): BorderLine | null => {
        const style = (w(4) >>> shift) & 0xff;
        return style === NO_LINE ? null : { style, colour: w(colourWord) };
      };
      out.push({
        fontName: flags & 0x80 ? decoder.decode(bytes.subarray(namesAt + nameStart, namesAt + nameEnd)) : null,
        fontSize: flags & 0x10 ? w(1) : null,
        bold: (flags & 1) !== 0,
        italic: (flags & 2) !== 0,
        strike: (flags & 4) !== 0,
        underline: (flags >>> 8) & 15,
        verticalPosition: (flags >>> 12) & 3,
        fontColour: flags & 0x20 ? w(2) : null,
        fill: flags & 0x40 ? w(3) : null,
        borders: { left: line(0, 5), right: line(8, 6), bottom: line(16, 7), top: line(24, 8) },
        horizontal: (flags >>> 16) & 0xff,
        vertical: flags >>> 24,
        wrap: (flags & 8) !== 0,
        indent: w(9),
        rotation: w(10),
      });
      nameStart = nameEnd;
    }
    return out;
  }

  /**
   * Sets a column's width in characters, as files give it (a width of w characters is
   * trunc((256 w + 18) / 256 * 7) pixels); 0 or any width that is not a positive number
   * gives the sheet's default width back. Saving writes it.
   */
  setColumnWidth(sheet: number, col: number, width: number): void {
    engine().kelvo_set_column_width(this.live(), checkIndex('sheet', sheet), checkIndex('col', col), width);
  }

  // ---- Structural edits. Each recalculates; a refusal throws an Error with the
  // engine's message and changes nothing.

  private structural(failed: number): void {
    if (failed !== 0) throw new Error(resultText(engine().kelvo_result_len()));
  }

  insertRows(sheet: number, row: number, count: number): void {
    this.structural(engine().kelvo_insert_delete(this.live(), 0, checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('count', count)));
  }

  deleteRows(sheet: number, row: number, count: number): void {
    this.structural(engine().kelvo_insert_delete(this.live(), 1, checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('count', count)));
  }

  insertColumns(sheet: number, col: number, count: number): void {
    this.structural(engine().kelvo_insert_delete(this.live(), 2, checkIndex('sheet', sheet), checkIndex('col', col), checkIndex('count', count)));
  }

  deleteColumns(sheet: number, col: number, count: number): void {
    this.structural(engine().kelvo_insert_delete(this.live(), 3, checkIndex('sheet', sheet), checkIndex('col', col), checkIndex('count', count)));
  }

  /**
   * Copies the block (inputs, formats, styles) to (toSheet, toRow, toCol); relative
   * references move by the offset. Given a last row and column, the block is repeated
   * over that rectangle as many whole times as fit.
   */
  copyRange(sheet: number, r1: number, c1: number, r2: number, c2: number, toSheet: number, toRow: number, toCol: number, toLastRow?: number, toLastCol?: number): void {
    const none = 0xffffffff;
    this.structural(engine().kelvo_copy_range(this.live(), checkIndex('sheet', sheet), checkIndex('r1', r1), checkIndex('c1', c1), checkIndex('r2', r2), checkIndex('c2', c2),
      checkIndex('toSheet', toSheet), checkIndex('toRow', toRow), checkIndex('toCol', toCol),
      toLastRow === undefined ? none : checkIndex('toLastRow', toLastRow), toLastCol === undefined ? none : checkIndex('toLastCol', toLastCol)));
  }

  /** Cut and paste: the cells move to (toSheet, toRow, toCol) and references to them follow. */
  moveRange(sheet: number, r1: number, c1: number, r2: number, c2: number, toSheet: number, toRow: number, toCol: number): void {
    this.structural(engine().kelvo_move_range(this.live(), checkIndex('sheet', sheet), checkIndex('r1', r1), checkIndex('c1', c1), checkIndex('r2', r2), checkIndex('c2', c2),
      checkIndex('toSheet', toSheet), checkIndex('toRow', toRow), checkIndex('toCol', toCol)));
  }

  /**
   * Fills the area (toR1, toC1)-(toR2, toC2), which holds the block and extends it in one
   * direction: copies of the block, or with `series` simple series continued (1, 2 → 3;
   * a date → the next day; "Item 1" → "Item 2").
   */
  fillRange(sheet: number, r1: number, c1: number, r2: number, c2: number, toR1: number, toC1: number, toR2: number, toC2: number, series: boolean): void {
    this.structural(engine().kelvo_fill_range(this.live(), checkIndex('sheet', sheet), checkIndex('r1', r1), checkIndex('c1', c1), checkIndex('r2', r2), checkIndex('c2', c2),
      checkIndex('toR1', toR1), checkIndex('toC1', toC1), checkIndex('toR2', toR2), checkIndex('toC2', toC2), series ? 1 : 0));
  }

  /** Sorts the rows of the rectangle by the keys: [sheet column, ascending] pairs, first key first. */
  sortRange(sheet: number, r1: number, c1: number, r2: number, c2: number, keys: Array<[number, boolean]>): void {
    const w = engine();
    const ptr = w.kelvo_alloc(8 * keys.length);
    try {
      const view = new Uint32Array(w.memory.buffer, ptr, 2 * keys.length);
      keys.forEach(([col, ascending], i) => {
        view[2 * i] = checkIndex('key column', col);
        view[2 * i + 1] = ascending ? 1 : 0;
      });
      this.structural(w.kelvo_sort_range(this.live(), checkIndex('sheet', sheet), checkIndex('r1', r1), checkIndex('c1', c1), checkIndex('r2', r2), checkIndex('c2', c2), ptr, keys.length));
    } finally {
      w.kelvo_dealloc(ptr);
    }
  }

  /** Takes back the last structural edit; false when there is none. */
  undoStructuralEdit(): boolean {
    return engine().kelvo_undo_structure(this.live(), 0) !== 0;
  }

  /** Does the last structural edit taken back again; false when there is none. */
  redoStructuralEdit(): boolean {
    return engine().kelvo_undo_structure(this.live(), 1) !== 0;
  }

  /** The data region around a cell as [r1, c1, r2, c2]: the filled cells connected to it. */
  currentRegion(sheet: number, row: number, col: number): [number, number, number, number] {
    const len = engine().kelvo_current_region(this.live(), checkIndex('sheet', sheet), checkIndex('row', row), checkIndex('col', col));
    const r = new Uint32Array(resultBytes(len).slice().buffer);
    return [r[0], r[1], r[2], r[3]];
  }

  sheetLayout(sheet: number): SheetLayout {
    const len = engine().kelvo_sheet_layout(this.live(), checkIndex('sheet', sheet));
    const f = new Float64Array(resultBytes(len).slice().buffer);
    const nCols = f[5];
    const nRows = f[6];
    const nMerged = f[7];
    const layout: SheetLayout = {
      defaultColumnWidth: f[0],
      defaultRowHeight: f[1],
      frozenRows: f[2],
      frozenCols: f[3],
      showGridLines: f[4] !== 0,
      columns: new Array(nCols),
      rows: { row: new Uint32Array(nRows), height: new Float64Array(nRows), hidden: new Uint8Array(nRows) },
      merged: new Array(nMerged),
    };
    let k = 8;
    for (let i = 0; i < nCols; i++, k += 4) layout.columns[i] = { first: f[k], last: f[k + 1], width: f[k + 2], hidden: f[k + 3] !== 0 };
    const { row, height, hidden } = layout.rows;
    for (let i = 0; i < nRows; i++, k += 3) {
      row[i] = f[k];
      height[i] = f[k + 1];
      hidden[i] = f[k + 2];
    }
    for (let i = 0; i < nMerged; i++, k += 4) layout.merged[i] = { r1: f[k], c1: f[k + 1], r2: f[k + 2], c2: f[k + 3] };
    return layout;
  }
}

/** Minimal WASI imports: fd_write goes to the console (handy while debugging); the rest report "not supported". */
function wasiImports(module: WebAssembly.Module, memory: () => WebAssembly.Memory): Record<string, Function> {
  const ENOSYS = 52;
  const imports: Record<string, Function> = {};
  for (const imp of WebAssembly.Module.imports(module)) {
    if (imp.module !== 'wasi_snapshot_preview1' || imp.kind !== 'function') continue;
    imports[imp.name] = () => ENOSYS;
  }
  imports.fd_write = (fd: number, iovs: number, iovsLen: number, nwritten: number): number => {
    const view = new DataView(memory().buffer);
    let text = '';
    let total = 0;
    for (let i = 0; i < iovsLen; i++) {
      const ptr = view.getUint32(iovs + 8 * i, true);
      const len = view.getUint32(iovs + 8 * i + 4, true);
      text += decoder.decode(new Uint8Array(memory().buffer, ptr, len));
      total += len;
    }
    view.setUint32(nwritten, total, true);
    (fd === 2 ? console.error : console.log)(text.replace(/\n$/, ''));
    return 0;
  };
  imports.proc_exit = (code: number): never => {
    throw new Error(`engine exited with code ${code}`);
  };
  return imports;
}

/** The host service: local wall-clock milliseconds, counted as if local time were UTC. */
function localNowMs(): number {
  const now = Date.now();
  return now - new Date(now).getTimezoneOffset() * 60000;
}

/** Instantiates the engine from compiled module bytes or a compiled module; idempotent per module. */
export async function initKelvo(source: BufferSource | WebAssembly.Module): Promise<{ Book: typeof Book }> {
  const module = source instanceof WebAssembly.Module ? source : await WebAssembly.compile(source);
  let instanceMemory: WebAssembly.Memory | null = null;
  const instance = await WebAssembly.instantiate(module, {
    env: { local_now_ms: localNowMs },
    wasi_snapshot_preview1: wasiImports(module, () => instanceMemory!),
  });
  const exports = instance.exports as unknown as Exports;
  instanceMemory = exports.memory;
  exports._initialize?.();
  wasm = exports;
  scratchPtr = 0;
  scratchSize = 0;
  return { Book };
}

/** Size of the engine's linear memory in bytes (for benchmarks and diagnostics). */
export function engineMemoryBytes(): number {
  return engine().memory.buffer.byteLength;
}

/** The end of the engine's heap: what its allocator has taken, in use or kept for reuse. */
export function engineHeapEnd(): number {
  return engine().kelvo_heap_end();
}

/** Loads kelvo.wasm from beside this module, in Node or in a browser. */
export async function loadKelvo(): Promise<{ Book: typeof Book }> {
  const url = new URL('./kelvo.wasm', import.meta.url);
  const isNode = typeof process !== 'undefined' && !!process.versions?.node;
  if (isNode) {
    const fs = await import('node:fs/promises');
    return initKelvo(await fs.readFile(url));
  }
  const response = await fetch(url);
  return initKelvo(await WebAssembly.compileStreaming(response));
}
