// Reads the behaviour-case files of tests/cases (format in tests/cases/README.md).
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { inflateRawSync } from 'node:zlib';
import path from 'node:path';

export const casesDir = fileURLToPath(new URL('../cases/', import.meta.url));
const fixturesRoot = fileURLToPath(new URL('../fixtures/', import.meta.url));

function splitArgs(line, where) {
  const out = [];
  let i = 0;
  while (i < line.length) {
    if (line[i] === ' ' || line[i] === '\t') { i++; continue; }
    let arg = '';
    if (line[i] === '"') {
      i++;
      let closed = false;
      while (i < line.length) {
        const c = line[i++];
        if (c === '"') { closed = true; break; }
        if (c !== '\\' || i >= line.length) { arg += c; continue; }
        const e = line[i++];
        if (e === 'n') arg += '\n';
        else if (e === 't') arg += '\t';
        else if (e === 'u' && line[i] === '{') {
          const close = line.indexOf('}', i);
          arg += String.fromCodePoint(parseInt(line.slice(i + 1, close), 16));
          i = close + 1;
        } else arg += e;
      }
      if (!closed) throw new Error(`${where}: unclosed quote`);
    } else {
      while (i < line.length && line[i] !== ' ' && line[i] !== '\t') arg += line[i++];
    }
    out.push(arg);
  }
  return out;
}

export function loadCases() {
  const cases = [];
  // Files named *_pending.case wait for engine features and are not run yet.
  const files = readdirSync(casesDir).filter((f) => f.endsWith('.case') && !f.endsWith('_pending.case'));
  for (const file of files.sort()) {
    const lines = readFileSync(path.join(casesDir, file), 'utf8').split('\n');
    lines.forEach((line, index) => {
      const lineNo = index + 1;
      if (line === '' || line.startsWith('#')) return;
      if (line.startsWith('== ')) { cases.push({ file, name: line.slice(3), steps: [] }); return; }
      const current = cases[cases.length - 1];
      if (!current || current.file !== file) throw new Error(`${file}:${lineNo}: step before the first case`);
      const args = splitArgs(line, `${file}:${lineNo}`);
      if (args.length > 0) current.steps.push({ line: lineNo, args });
    });
  }
  return cases;
}

/** Column letters and row number to zero-based { row, col }. */
export function cellArg(text) {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d+)$/.exec(text);
  if (!m) throw new Error(`bad cell ${text}`);
  let col = 0;
  for (const ch of m[1].toUpperCase()) col = col * 26 + (ch.charCodeAt(0) - 64);
  return { row: Number(m[2]) - 1, col: col - 1 };
}

export function rangeArg(text) {
  const [a, b] = text.split(':');
  const first = cellArg(a);
  const second = cellArg(b ?? a);
  return [first.row, first.col, second.row, second.col];
}

/** The bytes of a file under tests/fixtures/xlsx (packages made by tools/gen_xlsx_fixtures.py) or another folder there. */
export function fixtureBytes(name, folder = 'xlsx') {
  return new Uint8Array(readFileSync(path.join(fixturesRoot, folder, name)));
}

/**
 * The text of one part of a ZIP archive held in memory, or null when it has no entry of
 * that name: the central directory is read from the end record, the entry inflated.
 */
export function zipPartText(bytes, name) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = bytes.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end--;
  if (end < 0) throw new Error('no end of central directory');
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const decoder = new TextDecoder();
  for (let i = 0; i < count; i++) {
    const method = view.getUint16(at + 10, true);
    const size = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const entry = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    if (entry === name) {
      const data = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
      const stored = bytes.subarray(data, data + size);
      return decoder.decode(method === 8 ? inflateRawSync(stored) : stored);
    }
    at += 46 + nameLength + extra + comment;
  }
  return null;
}
