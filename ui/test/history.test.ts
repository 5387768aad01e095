import { describe, expect, test } from 'vitest';
import {
  FORMAT_MAX_COLS,
  FORMAT_MAX_ROWS,
  History,
  applyFormat,
  clearRect,
  commitInput,
  copyText,
  pasteText,
  replay,
  type EditRecord,
  type EditableBook,
} from '../src/history.ts';

/** A workbook stand-in: stores inputs and formats; "=...+" is refused like an incomplete formula. */
class FakeBook implements EditableBook {
  inputs = new Map<string, string>();
  formats = new Map<string, string>();
  displays = new Map<string, string>();
  calls = 0;

  private key(sheet: number, row: number, col: number): string {
    return `${sheet}:${row}:${col}`;
  }
  extent(sheet: number): number[] {
    let rows = 0;
    let cols = 0;
    for (const k of this.inputs.keys()) {
      const [s, r, c] = k.split(':').map(Number);
      if (s !== sheet) continue;
      rows = Math.max(rows, r + 1);
      cols = Math.max(cols, c + 1);
    }
    return [rows, cols];
  }
  inputText(sheet: number, row: number, col: number): string {
    return this.inputs.get(this.key(sheet, row, col)) ?? '';
  }
  setInput(sheet: number, row: number, col: number, text: string): void {
    this.calls++;
    if (text.startsWith('=') && text.endsWith('+')) throw new Error('The formula is incomplete');
    if (text === '') this.inputs.delete(this.key(sheet, row, col));
    else this.inputs.set(this.key(sheet, row, col), text);
  }
  formatCode(sheet: number, row: number, col: number): string {
    return this.formats.get(this.key(sheet, row, col)) ?? 'General';
  }
  setFormat(sheet: number, row: number, col: number, code: string): void {
    this.formats.set(this.key(sheet, row, col), code);
  }
  rangeDisplay(sheet: number, r1: number, c1: number, r2: number, c2: number): string[] {
    const out: string[] = [];
    for (let r = r1; r <= r2; r++) {
      for (let c = c1; c <= c2; c++) out.push(this.displays.get(this.key(sheet, r, c)) ?? this.inputText(sheet, r, c));
    }
    return out;
  }
}

/** What the window does with a new record, and undo and redo. */
class Session {
  book = new FakeBook();
  history = new History();
  sheet = 0;
  commit(row: number, col: number, text: string): string | null {
    const r = commitInput(this.book, this.sheet, row, col, text);
    if ('error' in r) return r.error;
    this.history.push(r.record);
    return null;
  }
  push(record: EditRecord): void {
    this.history.push(record);
  }
  undo(): void {
    const r = this.history.takeUndo();
    if (r) {
      replay(this.book, r, 'before');
      this.sheet = r.sheet;
    }
  }
  redo(): void {
    const r = this.history.takeRedo();
    if (r) {
      replay(this.book, r, 'after');
      this.sheet = r.sheet;
    }
  }
  cells(...names: Array<[number, number]>): string[] {
    return names.map(([r, c]) => this.book.inputText(this.sheet, r, c));
  }
}

describe('commit, undo and redo', () => {
  test.each<[string, (s: Session) => void, string[]]>([
    ['two commits, undo twice', (s) => { s.commit(0, 0, '1'); s.commit(1, 0, '2'); s.undo(); s.undo(); }, ['', '']],
    ['undo twice, redo once restores A1 only', (s) => { s.commit(0, 0, '1'); s.commit(1, 0, '2'); s.undo(); s.undo(); s.redo(); }, ['1', '']],
    ['a new commit after undo makes redo do nothing', (s) => { s.commit(0, 0, '1'); s.commit(1, 0, '2'); s.undo(); s.commit(0, 0, '9'); s.redo(); }, ['9', '']],
    ['undo restores an overwritten input', (s) => { s.commit(0, 0, 'old'); s.commit(0, 0, 'new'); s.undo(); }, ['old', '']],
    ['undo with an empty history does nothing', (s) => { s.commit(0, 0, '1'); s.undo(); s.undo(); s.redo(); }, ['1', '']],
  ])('%s', (_name, steps, expected) => {
    const s = new Session();
    steps(s);
    expect(s.cells([0, 0], [1, 0])).toEqual(expected);
  });

  test('a refused input returns the message and records nothing', () => {
    const s = new Session();
    expect(s.commit(0, 0, '=1+')).toBe('The formula is incomplete');
    expect(s.history.undoStack).toHaveLength(0);
    expect(s.cells([0, 0])).toEqual(['']);
  });

  test('a commit of the same text is still recorded', () => {
    const s = new Session();
    s.commit(0, 0, 'x');
    s.commit(0, 0, 'x');
    expect(s.history.undoStack).toHaveLength(2);
  });

  test('undoing a change made on another sheet switches to that sheet', () => {
    const s = new Session();
    s.sheet = 1;
    s.commit(2, 2, 'on sheet 2');
    s.sheet = 0;
    s.undo();
    expect(s.sheet).toBe(1);
    expect(s.book.inputText(1, 2, 2)).toBe('');
  });
});

describe('clear', () => {
  test('clears the non-empty cells and undo brings them back', () => {
    const s = new Session();
    s.commit(0, 0, 'a');
    s.commit(1, 1, 'b');
    const record = clearRect(s.book, 0, { r1: 0, c1: 0, r2: 1048575, c2: 16383 });
    expect(record.changes.map((c) => [c.row, c.col, c.before, c.after])).toEqual([[0, 0, 'a', ''], [1, 1, 'b', '']]);
    s.push(record);
    expect(s.cells([0, 0], [1, 1])).toEqual(['', '']);
    s.undo();
    expect(s.cells([0, 0], [1, 1])).toEqual(['a', 'b']);
  });

  test('a selection beyond the used area records nothing, and undo undoes the previous change', () => {
    const s = new Session();
    s.commit(0, 0, 'keep');
    s.commit(0, 0, 'changed');
    const record = clearRect(s.book, 0, { r1: 10, c1: 10, r2: 20, c2: 20 });
    expect(record.changes).toHaveLength(0);
    expect(s.history.push(record)).toBe(false);
    s.undo();
    expect(s.cells([0, 0])).toEqual(['keep']);
  });
});

describe('applying a format', () => {
  test('a whole column touches 5,001 rows at most and undo restores the earlier codes', () => {
    const s = new Session();
    s.book.setFormat(0, 3, 2, '0.000');
    s.commit(3, 2, '7');
    const record = applyFormat(s.book, 0, { r1: 0, c1: 2, r2: 1048575, c2: 2 }, '0.0%');
    expect(record.changes).toHaveLength(FORMAT_MAX_ROWS);
    expect(s.book.formatCode(0, 5000, 2)).toBe('0.0%');
    expect(s.book.formatCode(0, 5001, 2)).toBe('General');
    expect(record.changes[3]).toEqual({ row: 3, col: 2, before: '7', after: '7', fmtBefore: '0.000', fmtAfter: '0.0%' });
    s.push(record);
    s.undo();
    expect([s.book.formatCode(0, 3, 2), s.book.formatCode(0, 0, 2), s.cells([3, 2])[0]]).toEqual(['0.000', 'General', '7']);
    s.redo();
    expect(s.book.formatCode(0, 3, 2)).toBe('0.0%');
  });

  test('the block is at most 5,001 x 201 cells from the top-left corner', () => {
    let formatted = 0;
    const book: EditableBook = {
      extent: () => [0, 0],
      inputText: () => '',
      setInput: () => {},
      formatCode: () => 'General',
      setFormat: () => void formatted++,
      rangeDisplay: () => [],
    };
    const record = applyFormat(book, 0, { r1: 2, c1: 3, r2: 100000, c2: 1000 }, '@');
    expect(record.changes).toHaveLength(FORMAT_MAX_ROWS * FORMAT_MAX_COLS);
    expect(formatted).toBe(FORMAT_MAX_ROWS * FORMAT_MAX_COLS);
    const last = record.changes[record.changes.length - 1];
    expect([last.row, last.col]).toEqual([2 + 5000, 3 + 200]);
  }, 60_000);
});

describe('paste', () => {
  test('two lines of two fields ending in a line break fill B2:C3 and select it', () => {
    const s = new Session();
    const result = pasteText(s.book, 0, 1, 1, 'a\tb\r\nc\td\r\n');
    expect(result.rect).toEqual({ r1: 1, c1: 1, r2: 2, c2: 2 });
    expect(s.cells([1, 1], [1, 2], [2, 1], [2, 2])).toEqual(['a', 'b', 'c', 'd']);
  });

  test('a refused field is stored behind an apostrophe and undo restores the cell', () => {
    const s = new Session();
    s.commit(0, 0, 'before');
    const result = pasteText(s.book, 0, 0, 0, '=1+');
    expect(result.record.changes).toEqual([{ row: 0, col: 0, before: 'before', after: "'=1+" }]);
    expect(s.cells([0, 0])).toEqual(["'=1+"]);
    s.push(result.record);
    s.undo();
    expect(s.cells([0, 0])).toEqual(['before']);
    s.redo();
    expect(s.cells([0, 0])).toEqual(["'=1+"]);
  });

  test('the selection covers the longest line', () => {
    const result = pasteText(new FakeBook(), 0, 0, 0, '1\n2\t3\t4\n5');
    expect(result.rect).toEqual({ r1: 0, c1: 0, r2: 2, c2: 2 });
  });

  test('fields past the last row are left out', () => {
    const book = new FakeBook();
    const result = pasteText(book, 0, 1048575, 0, 'a\nb');
    expect(result.record.changes.map((c) => c.row)).toEqual([1048575]);
    expect(result.rect.r2).toBe(1048575);
  });
});

describe('copy', () => {
  test('displayed texts without fill markers, cut to the used area', () => {
    const book = new FakeBook();
    book.setInput(0, 0, 0, '12');
    book.displays.set('0:0:0', '$\u0001 12.00');
    book.setInput(0, 1, 1, 'x');
    expect(copyText(book, 0, { r1: 0, c1: 0, r2: 1048575, c2: 16383 })).toBe('$12.00\t\n\tx');
  });

  test('a selection beyond the used area keeps its first row and column', () => {
    const book = new FakeBook();
    book.setInput(0, 0, 0, 'a');
    expect(copyText(book, 0, { r1: 5, c1: 5, r2: 9, c2: 9 })).toBe('');
    expect(copyText(book, 0, { r1: 0, c1: 0, r2: 0, c2: 3 })).toBe('a');
  });
});
