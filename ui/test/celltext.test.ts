import { expect, test } from 'vitest';
import { joinCopy, splitFill, splitPaste, stripFillMarkers } from '../src/celltext.ts';

test.each([
  ['plain', 'plain', null],
  ['$\u0001 12.00', '$12.00', { left: '$', fill: ' ', right: '12.00' }],
  ['$\u0001-12.00', '$12.00', { left: '$', fill: '-', right: '12.00' }],
  ['\u0001*', '', { left: '', fill: '*', right: '' }],
  ['a\u0001.b\u0001-c', 'abc', { left: 'a', fill: '.', right: 'b-c' }],
  ['x\u0001', 'x', { left: 'x', fill: '', right: '' }],
])('%j', (text, stripped, parts) => {
  expect(splitFill(text)).toEqual(parts);
  expect(stripFillMarkers(text)).toBe(stripped);
});

test.each([
  ['one field', 'abc', [['abc']]],
  ['a final line break is dropped', 'a\tb\nc\td\n', [['a', 'b'], ['c', 'd']]],
  ['only one final line break is dropped', 'a\n\n', [['a'], ['']]],
  ['CR LF line ends', 'a\tb\r\nc\r\n', [['a', 'b'], ['c']]],
  ['empty fields stay', '\tx\t', [['', 'x', '']]],
  ['ragged lines', '1\n2\t3\t4', [['1'], ['2', '3', '4']]],
])('pasting %s', (_name, text, lines) => expect(splitPaste(text)).toEqual(lines));

test('copied rows are tab-separated lines without a final break or fill markers', () => {
  expect(joinCopy([['a', '$\u0001 12.00'], ['', 'b']])).toBe('a\t$12.00\n\tb');
});
