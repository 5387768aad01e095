import { describe, expect, test } from 'vitest';
import { decodeBase64, openFileWith, type OpenSteps } from '../src/open.ts';

type FakeBook = { bytes: number[] };

/**
 * Steps that log every call in order. The paint is held until `paint()` is called,
 * so a test can see what happens before and after it.
 */
function recorder(open: (bytes: Uint8Array) => FakeBook, times: number[] = [0, 0]) {
  const log: string[] = [];
  let paint = () => {};
  const clock = [...times];
  const steps: OpenSteps<FakeBook> = {
    showStatus: (text) => log.push(`status ${text}`),
    painted: () =>
      new Promise<void>((resolve) => {
        log.push('waiting for paint');
        paint = () => {
          log.push('painted');
          resolve();
        };
      }),
    open: (bytes) => {
      log.push(`open ${bytes.length} bytes`);
      return open(bytes);
    },
    adopt: (book, name, status) => log.push(`adopt [${book.bytes}] as ${name}: ${status}`),
    now: () => clock.shift() ?? 0,
  };
  return { log, steps, paint: () => paint() };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('opening a file', () => {
  test('shows "Opening", waits for the paint, then reads, opens and adopts the book with the elapsed time', async () => {
    const { log, steps, paint } = recorder((bytes) => ({ bytes: [...bytes] }), [1000, 1012.6]);
    let reads = 0;
    const done = openFileWith('two_sheets.xlsx', async () => {
      reads++;
      log.push('read');
      return new Uint8Array([80, 75, 3]).buffer;
    }, steps);
    await flush();
    expect(log).toEqual(['status Opening two_sheets.xlsx\u2026', 'waiting for paint']);
    expect(reads).toBe(0);
    paint();
    expect(await done).toBe(true);
    expect(log).toEqual([
      'status Opening two_sheets.xlsx\u2026',
      'waiting for paint',
      'painted',
      'read',
      'open 3 bytes',
      'adopt [80,75,3] as two_sheets.xlsx: Opened two_sheets.xlsx in 13 ms',
    ]);
  });

  test.each([
    ['the reader refuses the bytes', () => Promise.resolve(new Uint8Array([1, 2])), new Error('invalid Zip archive: Could not find EOCD'), 'invalid Zip archive: Could not find EOCD', 'open 2 bytes'],
    ['the engine throws a value that is no Error', () => Promise.resolve(new Uint8Array([1])), 'uncompressed size over limit', 'uncompressed size over limit', 'open 1 bytes'],
    ['the file cannot be read', () => Promise.reject(new Error('the file is gone')), null, 'the file is gone', null],
  ])('when %s only the status changes', async (_, read, thrown, message, openCall) => {
    const { log, steps, paint } = recorder(() => {
      throw thrown;
    });
    const done = openFileWith('x.txt', read, steps);
    await flush();
    paint();
    expect(await done).toBe(false);
    expect(log).toEqual([
      'status Opening x.txt\u2026',
      'waiting for paint',
      'painted',
      ...(openCall ? [openCall] : []),
      `status Could not open x.txt: ${message}`,
    ]);
  });
});

test('base64 from the desktop host decodes to every byte value', () => {
  const bytes = Uint8Array.from({ length: 256 }, (_, i) => 255 - i);
  expect(decodeBase64(Buffer.from(bytes).toString('base64'))).toEqual(bytes);
  expect(decodeBase64('')).toEqual(new Uint8Array(0));
});
