import { describe, expect, test } from 'vitest';
import { paintFrame, type Frame, type GridTheme } from '../src/paint.ts';
import { cellSelection, sheetGeometry, visibleWindow } from '../src/geometry.ts';

const theme: GridTheme = {
  gridBg: 'bg',
  gridLine: 'line',
  hdrBg: 'hdr',
  hdrText: 'hdrText',
  hdrActive: 'hdrActive',
  cellText: 'text',
  cellError: 'error',
  sel: 'sel',
  selFill: 'selFill',
};

interface Drawn {
  text: string;
  x: number;
  y: number;
  align: string;
  color: string;
  clip: [number, number, number, number] | null;
}

/** A 2-D context that records the texts drawn; every character is 7 px wide. */
function recorder() {
  const drawn: Drawn[] = [];
  const fills: Array<[string, number, number, number, number]> = [];
  const clips: Array<[number, number, number, number] | null> = [null];
  let pendingRect: [number, number, number, number] | null = null;
  const ctx = {
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    font: '',
    textAlign: 'left',
    textBaseline: 'alphabetic',
    save: () => clips.push(clips[clips.length - 1]),
    restore: () => void clips.pop(),
    beginPath: () => {
      pendingRect = null;
    },
    rect: (x: number, y: number, w: number, h: number) => {
      pendingRect = [x, y, w, h];
    },
    clip: () => {
      clips[clips.length - 1] = pendingRect;
    },
    fillRect: (x: number, y: number, w: number, h: number) => fills.push([ctx.fillStyle, x, y, w, h]),
    strokeRect: () => {},
    moveTo: () => {},
    lineTo: () => {},
    stroke: () => {},
    measureText: (t: string) => ({ width: 7 * [...t].length }),
    fillText: (text: string, x: number, y: number) =>
      drawn.push({ text, x, y, align: ctx.textAlign, color: ctx.fillStyle, clip: clips[clips.length - 1] }),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, drawn, fills };
}

/** Paints one row of cells A1.. with the given (text, kind) pairs and returns the cell texts drawn. */
function paintRow(cells: Array<[string, number]>): Drawn[] {
  const viewport = { width: 652, height: 72 };
  const scroll = { left: 0, top: 0 };
  const win = visibleWindow(scroll, viewport);
  const texts: string[] = new Array(win.rows * win.cols).fill('');
  const kinds = new Uint8Array(win.rows * win.cols);
  cells.forEach(([t, k], j) => {
    texts[j] = t;
    kinds[j] = k;
  });
  const frame: Frame = { viewport, scroll, win, selection: cellSelection(5, 5), texts, kinds, theme };
  const r = recorder();
  paintFrame(r.ctx, frame);
  return r.drawn.filter((d) => d.color === 'text' || d.color === 'error');
}

const NUMBER = 1;
const TEXT = 2;
const BOOL = 3;
const ERROR = 4;

describe('cell texts', () => {
  test.each([
    ['a number in B1 is right-aligned 4 px from its right edge', ['12.5', NUMBER], { text: '12.5', x: 248, align: 'right', color: 'text' }],
    ['a text in B1 is left-aligned 4 px in', ['abc', TEXT], { text: 'abc', x: 156, align: 'left', color: 'text' }],
    ['a truth value in B1 is centred', ['TRUE', BOOL], { text: 'TRUE', x: 202, align: 'center', color: 'text' }],
    ['an error is centred in the error colour', ['#DIV/0!', ERROR], { text: '#DIV/0!', x: 202, align: 'center', color: 'error' }],
  ] as Array<[string, [string, number], Partial<Drawn>]>)('%s', (_name, cell, expected) => {
    const [d] = paintRow([['', 0], cell]);
    expect(d).toMatchObject(expected);
    expect(d.y).toBe(24 + 12);
  });

  test('a number wider than 92 px becomes a row of # that fits', () => {
    const [d] = paintRow([['1234567890123.5', NUMBER]]);
    expect(d).toMatchObject({ text: '#'.repeat(13), x: 148, align: 'right' });
  });

  test('a long text spills over empty neighbours and stops as soon as it fits', () => {
    const long = 'x'.repeat(20); // 140 px: needs two columns
    const [d] = paintRow([[long, TEXT], ['', 0], ['', 0], ['', 0]]);
    expect(d.clip).toEqual([52, 24, 200, 24]);
  });

  test('a long text is cut at its own edge when the next cell holds anything', () => {
    const [d] = paintRow([['x'.repeat(20), TEXT], ['1', NUMBER]]);
    expect(d.clip).toEqual([52, 24, 100, 24]);
  });

  test('numbers never spill', () => {
    const [d] = paintRow([['#'.repeat(5), ERROR], ['', 0]]);
    expect(d.clip).toEqual([52, 24, 100, 24]);
  });

  test('a fill marker with a space puts the parts at both edges with nothing between', () => {
    const drawn = paintRow([['$\u0001 12.00', NUMBER]]);
    expect(drawn.map((d) => [d.text, d.x, d.align])).toEqual([
      ['$', 56, 'left'],
      ['12.00', 148, 'right'],
    ]);
  });

  test('a fill marker with a dash fills the gap with dashes', () => {
    const drawn = paintRow([['$\u0001-12.00', NUMBER]]);
    // 92 - 7 - 35 = 50 px of room: 7 dashes of 7 px right after the left part.
    expect(drawn.map((d) => [d.text, d.x, d.align])).toEqual([
      ['$', 56, 'left'],
      ['12.00', 148, 'right'],
      ['-------', 63, 'left'],
    ]);
  });
});

describe('headers', () => {
  test('headers inside the selection are highlighted', () => {
    const viewport = { width: 652, height: 120 };
    const scroll = { left: 0, top: 0 };
    const win = visibleWindow(scroll, viewport);
    const r = recorder();
    paintFrame(r.ctx, {
      viewport,
      scroll,
      win,
      selection: { anchor: { row: 1, col: 1 }, active: { row: 2, col: 2 } },
      texts: new Array(win.rows * win.cols).fill(''),
      kinds: new Uint8Array(win.rows * win.cols),
      theme,
    });
    const active = r.fills.filter((f) => f[0] === 'hdrActive').map((f) => f.slice(1));
    expect(active).toEqual([
      [152, 0, 100, 24],
      [252, 0, 100, 24],
      [0, 48, 52, 24],
      [0, 72, 52, 24],
    ]);
    const labels = r.drawn.filter((d) => d.color === 'hdrText').map((d) => d.text);
    expect(labels.slice(0, 7)).toEqual(['A', 'B', 'C', 'D', 'E', 'F', 'G']);
    expect(labels).toContain('1');
  });
});

describe('a sheet with its own sizes', () => {
  // Columns 64 px but B 192 px, C and D hidden; rows 20 px but row 1 40 px, row 2 hidden.
  const geometry = sheetGeometry({
    defaultColumnWidth: 9.140625,
    defaultRowHeight: 15,
    columns: [
      { first: 1, last: 1, width: 27.42578125, hidden: false },
      { first: 2, last: 3, width: 10, hidden: true },
    ],
    rows: { row: Uint32Array.of(0, 1), height: Float64Array.of(30, 15), hidden: Uint8Array.of(0, 1) },
  });
  const viewport = { width: 652, height: 200 };
  const scroll = { left: 0, top: 0 };
  const win = visibleWindow(scroll, viewport, geometry);

  /** Paints cells given as (row, col, text, kind) and returns what was drawn. */
  function paint(cells: Array<[number, number, string, number]>, selection = cellSelection(5, 5)) {
    const texts: string[] = new Array(win.rows * win.cols).fill('');
    const kinds = new Uint8Array(win.rows * win.cols);
    for (const [row, col, t, k] of cells) {
      texts[row * win.cols + col] = t;
      kinds[row * win.cols + col] = k;
    }
    const r = recorder();
    paintFrame(r.ctx, { viewport, scroll, win, selection, texts, kinds, theme, geometry });
    return { cells: r.drawn.filter((d) => d.color === 'text' || d.color === 'error'), r };
  }

  test.each([
    ['a number in the wide B1 is right-aligned at its right edge', [0, 1, '7', NUMBER], { x: 52 + 64 + 192 - 4, y: 24 + 20, clip: [116, 24, 192, 40] }],
    ['a text in A3 sits under the hidden row 2', [2, 0, 'a', TEXT], { x: 56, y: 24 + 40 + 10, clip: [52, 64, 64, 20] }],
    ['a truth value in E1 is centred past the hidden C and D', [0, 4, 'TRUE', BOOL], { x: 52 + 256 + 32, y: 44 }],
    ['a number wider than 56 px in A1 becomes # that fit 64 px', [0, 0, '123456789', NUMBER], { text: '########', x: 112 }],
  ] as Array<[string, [number, number, string, number], Partial<Drawn>]>)('%s', (_name, cell, expected) => {
    const { cells } = paint([cell]);
    expect(cells).toHaveLength(1);
    expect(cells[0]).toMatchObject(expected);
  });

  test('hidden rows and columns draw nothing, not even their headers', () => {
    const { cells, r } = paint([
      [1, 0, 'hidden row', TEXT],
      [0, 2, 'hidden column', TEXT],
    ]);
    expect(cells).toEqual([]);
    const labels = r.drawn.filter((d) => d.color === 'hdrText').map((d) => d.text);
    expect(labels.slice(0, 4)).toEqual(['A', 'B', 'E', 'F']);
    expect(labels).not.toContain('2');
    expect(labels).toContain('3');
  });

  test('a long text spills over the hidden columns into the next one', () => {
    // 280 px of text from B1: B (192) and the hidden C and D are not enough, E makes 256.
    const { cells } = paint([[0, 1, 'x'.repeat(35), TEXT]]);
    expect(cells[0].clip).toEqual([116, 24, 256, 40]);
  });

  test('the selection and its headers follow the sizes', () => {
    const { r } = paint([], { anchor: { row: 0, col: 1 }, active: { row: 2, col: 4 } });
    expect(r.fills.filter((f) => f[0] === 'selFill').map((f) => f.slice(1))).toEqual([[116, 24, 256, 60]]);
    const active = r.fills.filter((f) => f[0] === 'hdrActive').map((f) => f.slice(1));
    expect(active).toEqual([
      [116, 0, 192, 24],
      [308, 0, 64, 24],
      [0, 24, 52, 40],
      [0, 64, 52, 20],
    ]);
  });
});
