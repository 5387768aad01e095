import { expect, test } from 'vitest';
import { formatStatNumber, statsText } from '../src/stats.ts';

test.each([
  [0, '0'],
  [3, '3'],
  [1.5, '1.5'],
  [0.1 + 0.2, '0.3'],
  [-2.25, '-2.25'],
  [2e15, '2.000000e+15'],
  [1234567890123456, '1.234568e+15'],
  [-3e16, '-3.000000e+16'],
  [999999999999999, '999999999999999'],
  [1e-10, '1.000000e-10'],
  [1.5e-9, '1.5e-9'],
  [0.0000012, '0.0000012'],
  [1 / 3, '0.3333333333'],
  [2 / 3, '0.6666666667'],
  [-0.00000000001, '-1.000000e-11'],
])('%d is shown as %s', (x, text) => expect(formatStatNumber(x)).toBe(text));

test.each([
  ['one cell', null, ''],
  ['only empty cells', [0, 0, 0], ''],
  ['only texts', [2, 0, 0], 'Count: 2'],
  ['numbers 1 and 2 with a text', [3, 2, 3], 'Average: 1.5    Count: 3    Sum: 3'],
  ['a large sum', [1, 1, 2e15], 'Average: 2.000000e+15    Count: 1    Sum: 2.000000e+15'],
])('%s', (_name, stats, text) => expect(statsText(stats)).toBe(text));
