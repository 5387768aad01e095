// Every file of the shared corpus opens in the WebAssembly build, or is refused with
// one of the reader's messages; packages that are encrypted or no ZIP archive at all
// are refused as invalid archives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';

const corpus = fileURLToPath(new URL('../../../shared/corpus/', import.meta.url));
const refusal = /^(invalid Zip archive: .+|unsupported Zip archive: .+|i\/o error|uncompressed size over limit|missing xl\/workbook\.xml)$/;

test('every corpus file opens or is refused with a reader message', { skip: !existsSync(corpus) }, async () => {
  const { Book } = await loadKelvo();
  const rows = readFileSync(path.join(corpus, 'MANIFEST.tsv'), 'utf8').trim().split('\n');
  const header = rows.shift().split('\t');
  const kindAt = header.indexOf('encrypted_or_not_zip');
  let opened = 0;
  let refused = 0;
  const problems = [];
  for (const row of rows) {
    const fields = row.split('\t');
    const file = fields[0];
    const noPackage = fields[kindAt] === 'encrypted' || fields[kindAt] === 'not_zip';
    const bytes = readFileSync(path.join(corpus, file));
    let book;
    try {
      book = Book.openXlsx(bytes);
    } catch (e) {
      if (!refusal.test(e.message)) problems.push(`${file}: refused with ${JSON.stringify(e.message)}`);
      else if (noPackage && !e.message.startsWith('invalid Zip archive: ')) problems.push(`${file}: ${e.message}`);
      else refused++;
      continue;
    }
    if (noPackage) problems.push(`${file}: opened although it is no package`);
    else if (book.sheetCount() < 1) problems.push(`${file}: opened without a sheet`);
    else opened++;
    book.free();
  }
  console.log(`figure: corpus in WebAssembly: ${opened} opened, ${refused} refused with the reader's message`);
  assert.deepEqual(problems, []);
});

// The table of known differences (tests/fixtures/corpus_differences.tsv, written by
// tools/corpus_table.py): the rows of its lines, the listed cells, the first cell of
// each line with its values, and the files whose clock-reading cells it covers.
function readTable() {
  const text = readFileSync(new URL('../fixtures/corpus_differences.tsv', import.meta.url), 'utf8');
  const lines = text.split('\n').filter((l) => l !== '' && !l.startsWith('#')).slice(1).map((l) => l.split('\t'));
  const listed = new Set();
  const firsts = new Map();
  const clockFiles = new Set();
  for (const [file, sheet, cells, formula, stored, ours] of lines) {
    if (cells === 'clock') {
      clockFiles.add(file);
      continue;
    }
    const names = expandCells(cells);
    firsts.set(`${file}\t${sheet}\t${names[0]}`, `${formula}\t${stored}\t${ours}`);
    for (const name of names) listed.add(`${file}\t${sheet}\t${name}`);
  }
  return { listed, firsts, clockFiles };
}

function expandCells(spec) {
  const split = (name) => {
    const m = /^([A-Z]+)(\d+)$/.exec(name);
    let col = 0;
    for (const ch of m[1]) col = col * 26 + ch.charCodeAt(0) - 64;
    return [col, Number(m[2])];
  };
  const letters = (n) => {
    let out = '';
    while (n > 0) {
      const r = (n - 1) % 26;
      out = String.fromCharCode(65 + r) + out;
      n = (n - 1 - r) / 26;
    }
    return out;
  };
  const names = [];
  for (const part of spec.split(',')) {
    const [a, b] = part.split(':');
    const [c1, r1] = split(a);
    const [c2, r2] = split(b ?? a);
    for (let r = r1; r <= r2; r++) for (let c = c1; c <= c2; c++) names.push(`${letters(c)}${r}`);
  }
  return names;
}

const summary = /^formula cells: (\d+) compared, (\d+) equal, \d+ different; (\d+) reading the clock or random draws; (\d+) kept as stored, (\d+) without a stored value$/;

test('recalculated corpus formula values in WebAssembly differ only where the table says', { skip: !existsSync(corpus) }, async () => {
  const { Book } = await loadKelvo();
  const { listed, firsts, clockFiles } = readTable();
  const rows = readFileSync(path.join(corpus, 'MANIFEST.tsv'), 'utf8').trim().split('\n');
  rows.shift();
  let compared = 0;
  let equal = 0;
  let clock = 0;
  const problems = [];
  const seen = new Set();
  for (const row of rows) {
    const file = row.split('\t')[0];
    let report;
    try {
      report = Book.checkStoredValues(readFileSync(path.join(corpus, file)));
    } catch {
      continue; // refused files are the other test's business
    }
    const lines = report.trimEnd().split('\n');
    const m = summary.exec(lines.pop());
    if (m === null) {
      problems.push(`${file}: no summary line`);
      continue;
    }
    compared += Number(m[1]);
    equal += Number(m[2]);
    clock += Number(m[3]);
    for (const line of lines) {
      const [sheet, cell, formula, stored, ours, note] = line.split('\t');
      const key = `${file}\t${sheet}\t${cell}`;
      if (note === 'clock') {
        if (!clockFiles.has(file)) problems.push(`${file} ${sheet}!${cell}: reads the clock, but the table has no clock line for the file`);
        continue;
      }
      if (!listed.has(key)) {
        problems.push(`${file} ${sheet}!${cell}: ${formula} gives ${ours}, stored ${stored}: a new difference`);
        continue;
      }
      seen.add(key);
      const first = firsts.get(key);
      if (first !== undefined && first !== `${formula}\t${stored}\t${ours}`) {
        problems.push(`${file} ${sheet}!${cell}: ${formula} gives ${ours}, stored ${stored}; the table lists ${first.split('\t')[2]}`);
      }
    }
  }
  for (const key of listed) {
    if (!seen.has(key)) problems.push(`${key.replaceAll('\t', ' ')}: listed as differing, but now equals its stored value`);
  }
  console.log(`figure: corpus fidelity in WebAssembly ${(100 * equal / compared).toFixed(2)}% (${equal} of ${compared}; ${clock} read the clock or random draws and are not compared)`);
  assert.deepEqual(problems.slice(0, 50), []);
});
