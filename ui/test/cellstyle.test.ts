import { describe, expect, test } from 'vitest';
import { edgeLine, paintStyle, resolvedAlign, wrapLines, type Line, type StyleRecord } from '../src/cellstyle.ts';

const plain: StyleRecord = {
  fontName: 'Calibri',
  fontSize: 1100,
  bold: false,
  italic: false,
  underline: 0,
  strike: false,
  fontColour: null,
  fill: null,
  borders: { left: null, right: null, top: null, bottom: null },
  horizontal: 0,
  vertical: 2,
  wrap: false,
  indent: 0,
};
const light = { dark: false, cellText: '#1d2127' };
const dark = { dark: true, cellText: '#e4e6e9' };

describe('style records as the paint uses them', () => {
  test.each([
    ['the default font, 11 pt as px, with a system fallback', {}, light, { font: "14.67px \"Calibri\", system-ui, -apple-system, 'Segoe UI', sans-serif", px: 44 / 3 }],
    ['bold italic 14 pt Arial', { fontName: 'Arial', fontSize: 1400, bold: true, italic: true }, light, { font: "italic bold 18.67px \"Arial\", system-ui, -apple-system, 'Segoe UI', sans-serif" }],
    ['no font name or size: the program\'s own font', { fontName: null, fontSize: null }, light, { font: "13px system-ui, -apple-system, 'Segoe UI', sans-serif" }],
    ['a quote in a font name cannot break the font text', { fontName: 'A"B' }, light, { font: "14.67px \"AB\", system-ui, -apple-system, 'Segoe UI', sans-serif" }],
    ['no colour follows the theme', {}, dark, { text: null, fill: null }],
    ['a red text and a yellow fill are kept (alpha ignored)', { fontColour: 0xffc00000, fill: 0x00ffff00 }, light, { text: '#c00000', fill: '#ffff00' }],
    ['black text on no fill is kept in a light theme', { fontColour: 0xff000000 }, light, { text: '#000000' }],
    ['black text on no fill takes the theme\'s colour in a dark theme', { fontColour: 0xff000000 }, dark, { text: null }],
    ['black text on a fill is kept in a dark theme', { fontColour: 0xff000000, fill: 0xffffc000 }, dark, { text: '#000000', fill: '#ffc000' }],
    ['underline, double underline and strike', { underline: 2, strike: true }, light, { underline: true, doubleUnderline: true, strike: true }],
    ['justified text wraps', { horizontal: 5 }, light, { wrap: true }],
    ['an indent of 2 is 18 px', { indent: 2 }, light, { indent: 18 }],
  ] as Array<[string, Partial<StyleRecord>, typeof light, object]>)('%s', (_name, fields, theme, expected) => {
    expect(paintStyle({ ...plain, ...fields }, theme)).toMatchObject(expected);
  });

  test.each([
    ['thin', 0, { width: 1, dash: [], double: false }],
    ['medium', 1, { width: 2, dash: [] }],
    ['thick', 2, { width: 3, dash: [] }],
    ['dashed', 3, { width: 1, dash: [3, 2] }],
    ['dotted', 4, { width: 1, dash: [1, 2] }],
    ['double', 5, { width: 3, double: true }],
    ['hair', 6, { width: 1, dash: [1, 1] }],
    ['slant dash-dot, drawn as medium dash-dot', 12, { width: 2, dash: [8, 3, 3, 3] }],
  ])('a %s line', (_name, style, expected) => {
    const s = paintStyle({ ...plain, borders: { ...plain.borders, bottom: { style, colour: 0xff0000ff } } }, light);
    expect(s.bottom).toMatchObject({ ...expected, colour: '#0000ff' });
  });

  test('a black line on no fill takes the theme\'s text colour in a dark theme', () => {
    const s = paintStyle({ ...plain, borders: { ...plain.borders, left: { style: 0, colour: 0xff000000 } } }, dark);
    expect(s.left?.colour).toBe('#e4e6e9');
  });
});

describe('the line on an edge two cells share', () => {
  const line = (style: number, colour = 0xff000000) => paintStyle({ ...plain, borders: { ...plain.borders, top: { style, colour } } }, light).top as Line;
  test.each([
    ['none and none', null, null, null],
    ['only the cell before', line(0), null, line(0)],
    ['only the cell after', null, line(2), line(2)],
    ['thick wins over thin', line(2), line(0), line(2)],
    ['thin wins over hair', line(6), line(0), line(0)],
    ['thick wins over double', line(5), line(2), line(2)],
    ['double wins over medium', line(5), line(1), line(5)],
    ['equal weights: the cell after', line(0, 0xffff0000), line(0, 0xff00ff00), line(0, 0xff00ff00)],
  ] as Array<[string, Line | null, Line | null, Line | null]>)('%s', (_name, before, after, expected) => {
    expect(edgeLine(before, after)).toEqual(expected);
  });
});

describe('alignment and wrapping', () => {
  test.each([
    [0, 1, 'right'],
    [0, 2, 'left'],
    [0, 3, 'center'],
    [0, 4, 'center'],
    [1, 1, 'left'],
    [2, 2, 'center'],
    [3, 2, 'right'],
    [6, 2, 'center'],
  ])('horizontal %i of kind %i is %s', (h, kind, expected) => expect(resolvedAlign(h, kind)).toBe(expected));

  const seven = (t: string) => 7 * t.length;
  test.each([
    ['words fill lines up to the room', 'aa bb cc dd', 35, ['aa bb', 'cc dd']],
    ['a line break starts a new line', 'aa\nbb', 70, ['aa', 'bb']],
    ['a word wider than the room is cut', 'abcdefgh', 21, ['abc', 'def', 'gh']],
    ['a text that fits stays whole', 'abc', 70, ['abc']],
  ])('%s', (_name, text, room, expected) => expect(wrapLines(text, room, seven)).toEqual(expected));
});
