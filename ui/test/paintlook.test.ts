import { describe, expect, test } from 'vitest';
import { paintFrame, type FrameLook, type GridTheme, type MergeCell } from '../src/paint.ts';
import { paintStyle, type StyleRecord } from '../src/cellstyle.ts';
import { cellSelection, visibleWindow } from '../src/geometry.ts';

const theme: GridTheme = {
  gridBg: '#ffffff',
  gridLine: 'line',
  hdrBg: 'hdr',
  hdrText: 'hdrText',
  hdrActive: 'hdrActive',
  cellText: 'text',
  cellError: 'error',
  sel: 'sel',
  selFill: 'selFill',
};

/** A 2-D context recording texts, fills and stroked segments; every character is 7 px wide. */
function recorder() {
  const texts: Array<{ text: string; x: number; align: string; color: string; font: string }> = [];
  const fills: Array<[string, number, number, number, number]> = [];
  const strokes: Array<{ colour: string; width: number; dash: number[]; segments: number[][] }> = [];
  let path: number[][] = [];
  let dash: number[] = [];
  const ctx = {
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    font: '',
    textAlign: 'left',
    textBaseline: 'alphabetic',
    save: () => {},
    restore: () => {},
    beginPath: () => {
      path = [];
    },
    rect: () => {},
    clip: () => {},
    setLineDash: (d: number[]) => {
      dash = d;
    },
    fillRect: (x: number, y: number, w: number, h: number) => fills.push([ctx.fillStyle, x, y, w, h]),
    strokeRect: () => {},
    moveTo: (x: number, y: number) => path.push([x, y]),
    lineTo: (x: number, y: number) => path[path.length - 1].push(x, y),
    stroke: () => strokes.push({ colour: ctx.strokeStyle, width: ctx.lineWidth, dash, segments: path }),
    measureText: (t: string) => ({ width: 7 * [...t].length }),
    fillText: (text: string, x: number) => texts.push({ text, x, align: ctx.textAlign, color: ctx.fillStyle, font: ctx.font }),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, texts, fills, strokes };
}

const plain: StyleRecord = {
  fontName: null,
  fontSize: null,
  bold: false,
  italic: false,
  underline: 0,
  strike: false,
  fontColour: null,
  fill: null,
  borders: { left: null, right: null, top: null, bottom: null },
  horizontal: 0,
  vertical: 1,
  wrap: false,
  indent: 0,
};
const thin = { style: 0, colour: 0xff000000 };
const thick = { style: 2, colour: 0xffc00000 };
const records: StyleRecord[] = [
  plain,
  // 1: bold on orange with a thick red bottom line.
  { ...plain, bold: true, fill: 0xffffc000, borders: { ...plain.borders, bottom: thick } },
  // 2: thin lines all round.
  { ...plain, borders: { left: thin, right: thin, top: thin, bottom: thin } },
  // 3: centred.
  { ...plain, horizontal: 2 },
  // 4: right-aligned, indented by 1.
  { ...plain, horizontal: 3, indent: 1 },
];

/** Paints cells (row, col, text, kind, style) in a window of 100 x 24 cells and returns what was drawn. */
function paint(cells: Array<[number, number, string, number, number]>, options: { gridLines?: boolean; merges?: MergeCell[] } = {}) {
  const viewport = { width: 652, height: 144 };
  const scroll = { left: 0, top: 0 };
  const win = visibleWindow(scroll, viewport);
  const texts: string[] = new Array(win.rows * win.cols).fill('');
  const kinds = new Uint8Array(win.rows * win.cols);
  const styles = new Uint32Array((win.rows + 1) * (win.cols + 1));
  for (const [r, c, t, k, s] of cells) {
    texts[r * win.cols + c] = t;
    kinds[r * win.cols + c] = k;
    styles[(r + 1) * (win.cols + 1) + c + 1] = s;
  }
  const look: FrameLook = { table: records.map((r) => paintStyle(r, { dark: false, cellText: 'text' })), gridLines: options.gridLines ?? true };
  const r = recorder();
  paintFrame(r.ctx, { viewport, scroll, win, selection: cellSelection(5, 5), texts, kinds, styles, look, merges: options.merges, theme });
  return r;
}

const TEXT = 2;
const NUMBER = 1;

describe('a styled frame', () => {
  test('a fill covers its cell and a bold font draws its text', () => {
    const r = paint([[0, 1, 'Q1', TEXT, 1]]);
    expect(r.fills).toContainEqual(['#ffc000', 152, 24, 100, 24]);
    expect(r.texts.find((t) => t.text === 'Q1')?.font).toMatch(/^bold 13px /);
  });

  test.each([
    ['centred text', 3, TEXT, 'center', 202],
    ['right-aligned text with one indent', 4, TEXT, 'right', 252 - 4 - 9],
    ['a general number stays right-aligned', 0, NUMBER, 'right', 248],
  ])('%s', (_name, style, kind, align, x) => {
    const r = paint([[0, 1, 'ab', kind, style]]);
    expect(r.texts.find((t) => t.text === 'ab')).toMatchObject({ align, x });
  });

  test('a line two cells share is drawn once, the heavier one', () => {
    // B1 thin all round above B2, whose top is none: B1's bottom; C1 thin beside B1.
    const r = paint([
      [0, 1, '', 0, 2],
      [0, 2, '', 0, 2],
      [1, 1, '', 0, 1],
      [0, 3, '', 0, 1],
    ]);
    const lines = r.strokes.filter((s) => s.colour !== 'line' && s.colour !== 'text' && s.colour !== 'hdrText');
    // Every segment stroked, with its line's colour and width.
    const segments = lines.flatMap((s) => s.segments.map((seg) => ({ colour: s.colour, width: s.width, seg })));
    const near = (a: number, b: number) => Math.abs(a - b) <= 1;
    const at = (x1: number, y1: number, x2: number, y2: number) =>
      segments.filter(({ seg: [a, b, c, d] }) => near(a, x1) && near(b, y1) && near(c, x2) && near(d, y2));
    // The edge between B1 and C1: both thin, one stroke.
    expect(at(252, 24, 252, 48)).toHaveLength(1);
    // B2's thick red bottom and D1's: 3 px wide.
    expect(at(152, 72, 252, 72)).toMatchObject([{ colour: '#c00000', width: 3 }]);
    expect(at(352, 48, 452, 48)).toMatchObject([{ colour: '#c00000', width: 3 }]);
    // The edge under B1 holds B1's thin bottom (B2 has no top line).
    expect(at(152, 48, 252, 48)).toMatchObject([{ colour: '#000000', width: 1 }]);
  });

  test('grid lines follow the file\'s setting', () => {
    const lines = (gridLines: boolean) => paint([], { gridLines }).strokes.filter((s) => s.colour === 'line' && s.segments.length > 2);
    expect(lines(true)).not.toHaveLength(0);
    expect(lines(false)).toHaveLength(0);
  });

  test('a merged range is one cell: its other cells draw nothing and the text centres across it', () => {
    const merges: MergeCell[] = [{ r1: 0, c1: 0, r2: 0, c2: 3, text: 'Title', kind: TEXT, style: 3 }];
    const r = paint(
      [
        [0, 0, 'Title', TEXT, 3],
        [0, 2, 'under', TEXT, 0],
      ],
      { merges },
    );
    expect(r.texts.filter((t) => t.color === 'text').map((t) => [t.text, t.x, t.align])).toEqual([['Title', 52 + 200, 'center']]);
    // The range's inside is painted over the grid lines, its outer edges kept.
    expect(r.fills).toContainEqual(['#ffffff', 53, 25, 399, 23]);
  });
});
