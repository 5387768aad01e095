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
  replayWidths,
  type EditRecord,
  type EditableBook,
} from '../src/history.ts';

/**
 * A workbook stand-in: stores inputs and formats; "=...+" is refused like an
 * incomplete formula. Like the engine, it gives a General cell a format that
 * shows a typed date (m/d/yyyy) or percentage (0%).
 */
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
    if (this.formatCode(sheet, row, col) !== 'General') return;
    if (/^\d{1,2}\/\d{1,2}\/\d{4}$/.test(text)) this.setFormat(sheet, row, col, 'm/d/yyyy');
    else if (/^\d+%$/.test(text)) this.setFormat(sheet, row, col, '0%');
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

describe('formats that typing gives a cell', () => {
  const look = (s: Session, row: number, col: number) => [s.book.inputText(s.sheet, row, col), s.book.formatCode(s.sheet, row, col)];

  test('undoing a typed date puts General back, so a number typed next is no date; redo brings the date format back', () => {
    const s = new Session();
    s.commit(0, 0, '1/1/2027');
    expect(s.history.undoStack[0].changes).toEqual([{ row: 0, col: 0, before: '', after: '1/1/2027', fmtBefore: 'General', fmtAfter: 'm/d/yyyy' }]);
    s.undo();
    expect(look(s, 0, 0)).toEqual(['', 'General']);
    s.commit(0, 0, '5');
    expect(look(s, 0, 0)).toEqual(['5', 'General']);
    s.undo();
    s.redo();
    expect(look(s, 0, 0)).toEqual(['5', 'General']);
    s.undo();
    s.history.redoStack.length = 0;
    s.commit(0, 0, '1/1/2027');
    s.undo();
    s.redo();
    expect(look(s, 0, 0)).toEqual(['1/1/2027', 'm/d/yyyy']);
  });

  test('a cell that keeps its format records none; undo leaves that format', () => {
    const s = new Session();
    s.book.setFormat(0, 2, 1, '$#,##0.00');
    s.commit(2, 1, '1/1/2027');
    s.commit(3, 1, '7');
    expect(s.history.undoStack.flatMap((r) => r.changes)).toEqual([
      { row: 2, col: 1, before: '', after: '1/1/2027' },
      { row: 3, col: 1, before: '', after: '7' },
    ]);
    s.undo();
    s.undo();
    expect(look(s, 2, 1)).toEqual(['', '$#,##0.00']);
  });

  test('a pasted date and percentage give their cells formats that undo takes back and redo gives again', () => {
    const s = new Session();
    const result = pasteText(s.book, 0, 0, 0, '1/1/2027\t5%\tx');
    expect(result.record.changes.map((c) => [c.fmtBefore, c.fmtAfter])).toEqual([['General', 'm/d/yyyy'], ['General', '0%'], [undefined, undefined]]);
    s.push(result.record);
    s.undo();
    expect([look(s, 0, 0), look(s, 0, 1)]).toEqual([['', 'General'], ['', 'General']]);
    s.redo();
    expect([look(s, 0, 0), look(s, 0, 1)]).toEqual([['1/1/2027', 'm/d/yyyy'], ['5%', '0%']]);
  });

  test('a redone step ends with its recorded format even when entering the input again gives another', () => {
    const s = new Session();
    s.commit(0, 0, '5%');
    s.push(applyFormat(s.book, 0, { r1: 0, c1: 0, r2: 0, c2: 0 }, 'General'));
    s.undo();
    expect(look(s, 0, 0)).toEqual(['5%', '0%']);
    s.redo();
    expect(look(s, 0, 0)).toEqual(['5%', 'General']);
  });
});

describe('column widths in the history', () => {
  /** The window's part: widths by sheet, set as one step and replayed with the cells. */
  class WidthSession extends Session {
    widths = new Map<number, ReadonlyMap<number, number>>();
    widthOf(col: number): number | null {
      return this.widths.get(this.sheet)?.get(col) ?? null;
    }
    setWidth(col: number, px: number): void {
      const record: EditRecord = { sheet: this.sheet, changes: [], widths: [{ col, before: this.widthOf(col), after: px }] };
      this.push(record);
      this.widths.set(this.sheet, replayWidths(this.widths.get(this.sheet) ?? new Map(), record, 'after'));
    }
    private step(r: EditRecord | undefined, direction: 'before' | 'after'): void {
      if (r === undefined) return;
      replay(this.book, r, direction);
      this.widths.set(r.sheet, replayWidths(this.widths.get(r.sheet) ?? new Map(), r, direction));
      this.sheet = r.sheet;
    }
    override undo(): void {
      this.step(this.history.takeUndo(), 'before');
    }
    override redo(): void {
      this.step(this.history.takeRedo(), 'after');
    }
  }

  test.each<[string, (s: WidthSession) => void, Array<number | null>, string]>([
    ['a width is set', (s) => s.setWidth(1, 150), [null, 150], ''],
    ['undo gives the sheet its own width back', (s) => { s.setWidth(1, 150); s.undo(); }, [null, null], ''],
    ['undo of a second change gives the first width', (s) => { s.setWidth(1, 150); s.setWidth(1, 40); s.undo(); }, [null, 150], ''],
    ['redo sets it again', (s) => { s.setWidth(1, 150); s.setWidth(1, 40); s.undo(); s.undo(); s.redo(); }, [null, 150], ''],
    ['widths and inputs interleave', (s) => { s.commit(0, 0, 'a'); s.setWidth(0, 80); s.commit(0, 0, 'b'); s.undo(); s.undo(); }, [null, null], 'a'],
    ['a commit after an undone width makes redo do nothing', (s) => { s.setWidth(0, 80); s.undo(); s.commit(0, 0, 'x'); s.redo(); }, [null, null], 'x'],
  ])('%s', (_name, steps, widths, a1) => {
    const s = new WidthSession();
    steps(s);
    expect([s.widthOf(0), s.widthOf(1)]).toEqual(widths);
    expect(s.cells([0, 0])).toEqual([a1]);
  });

  test('undoing a width set on another sheet switches to it and leaves this sheet\'s widths', () => {
    const s = new WidthSession();
    s.setWidth(2, 30);
    s.sheet = 1;
    s.setWidth(2, 200);
    s.sheet = 0;
    s.undo();
    expect(s.sheet).toBe(1);
    expect(s.widthOf(2)).toBeNull();
    s.sheet = 0;
    expect(s.widthOf(2)).toBe(30);
  });

  test('a record with neither cells, widths nor engine operations is not pushed; one with any of them is', () => {
    const h = new History();
    expect(h.push({ sheet: 0, changes: [], widths: [] })).toBe(false);
    expect(h.push({ sheet: 0, changes: [], structural: 0 })).toBe(false);
    expect(h.push({ sheet: 0, changes: [], widths: [{ col: 0, before: null, after: 10 }] })).toBe(true);
    // A step of engine operations alone is a state of its own: undoing it leaves the book as saved.
    h.markSaved();
    expect(h.push({ sheet: 0, changes: [], structural: 1 })).toBe(true);
    expect(h.modified).toBe(true);
    h.takeUndo();
    expect(h.modified).toBe(false);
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
