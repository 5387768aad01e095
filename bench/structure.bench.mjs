// Structural edits side by side: HyperFormula (in this Node process), our WebAssembly
// build and our native build (bench/structure_bench.cpp runs the same workloads).
//   insert/delete: A1 = 1, A(n) = A(n-1)+1 for 100,000 rows; one row inserted at the
//                  top, then deleted again (every formula's reference moves both times)
//   copy down:     B1 = A1*$D$1 copied onto B2:B100001 (100,000 numbers in A)
//   fill down:     the same result by the fill handle (B1 filled over B1:B100001)
//   move block:    A1:B10000 (numbers and =A(n)*3) moved to F101 and back; 10,000
//                  formulas =B(n)+A(n) in D read the block and follow it
//   sort:          100,000 rows of numbers, texts, booleans and blanks in A (row ids
//                  in B) sorted ascending on A: numbers, then texts, then booleans,
//                  blanks last, ties in their original order
// After each workload the two engines' results are compared: every value of the
// touched columns and the formula texts of a sample of rows. Any difference is
// printed and the run fails.
//
// HyperFormula's side of each operation is its fastest honest way to do the same:
//   insert/delete: addRows / removeRows. HyperFormula rewrites the formulas that a row
//     insertion moves lazily, when they are next read or computed, so its figure leaves
//     out work that ours includes.
//   copy down: its clipboard. paste refuses to run inside batch (evaluation is suspended
//     there), so two ways are timed: one paste per destination row, and pastes of a
//     doubling block (B1, then B1:B2, B1:B4, ... ~17 pastes); the ratio uses the faster.
//   fill down: getFillRangeData (its fill handle's formulas for the target range)
//     written with one setCellContents.
//   move block: moveCells. It does not retarget references to ranges inside a moved
//     block, which is why the readers here name single cells.
//   sort: HyperFormula has no sort. Its documented way is setRowOrder with a
//     permutation computed outside it, which took minutes on 100,000 rows here
//     (STRUCTURE_HF_ROW_ORDER=1 times it too); the ratio uses reading the values with
//     getRangeValues, sorting them in JavaScript with the same ordering and writing them
//     back with setCellContents inside batch.
//
// Memory: for us, the growth of the engine's heap (each workload runs in a fresh
// instance of the module; the heap never shrinks, so the figure after the operation is
// its high-water mark, transient buffers included); for HyperFormula, the V8 heap in
// use after a full garbage collection (what it retains, not its peak).
//
//   node bench/structure.bench.mjs   (after make build; STRUCTURE_RUNS sets the runs, 3)
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import v8 from 'node:v8';
import vm from 'node:vm';
import { HyperFormula } from 'hyperformula';
import { initKelvo, engineHeapEnd } from '../build/kelvo/kelvo.mjs';
import { median, ms } from './timing.mjs';

const ROWS = 100000;
const BLOCK = 10000;
const RUNS = Number(process.env.STRUCTURE_RUNS || 3);
const HF_ROW_ORDER = process.env.STRUCTURE_HF_ROW_ORDER === '1';
const HF_CONFIG = { licenseKey: 'gpl-v3', maxRows: 1048576 };
const MiB = 1024 * 1024;

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');
function jsHeapUsed() {
  gc();
  gc();
  return process.memoryUsage().heapUsed;
}

const wasmModule = await WebAssembly.compile(await readFile(new URL('../build/kelvo/kelvo.wasm', import.meta.url)));

// A fresh instance of the engine whose initial memory is already taken up (by a book of
// long texts), so that every byte a workload needs shows as heap growth from `base`.
async function freshEngine() {
  const { Book } = await initKelvo(wasmModule);
  const filler = new Book();
  const start = engineHeapEnd();
  for (let r = 0; engineHeapEnd() === start; r++) filler.setInput(0, r, 0, 'x'.repeat(4000));
  return { Book, base: engineHeapEnd(), grown: (base) => (engineHeapEnd() - base) / MiB };
}

const missing = (book, ...names) => names.filter((n) => typeof book[n] !== 'function');

// ---- comparing results ----

const failures = [];
const checked = { values: 0, formulas: 0 };

function cellName(row, col) {
  let name = '';
  for (let c = col + 1; c > 0; c = Math.floor((c - 1) / 26)) name = String.fromCharCode(65 + ((c - 1) % 26)) + name;
  return `${name}${row + 1}`;
}

// A HyperFormula value or serialized content as our display shows it.
function hfText(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'boolean') return v ? 'TRUE' : 'FALSE';
  if (typeof v === 'object' && 'value' in v) return String(v.value); // an error
  return String(v);
}

function fail(label, what, row, col, ours, theirs) {
  const n = failures.filter((f) => f.startsWith(label)).length;
  if (n < 10) failures.push(`${label}: ${what} of ${cellName(row, col)}: Kelvo "${ours}", HyperFormula "${theirs}"`);
  else if (n === 10) failures.push(`${label}: ... more differences`);
}

// Every value of the rectangle.
function compareValues(label, book, hf, r1, c1, r2, c2) {
  const ours = book.rangeDisplay(0, r1, c1, r2, c2);
  const theirs = hf.getRangeValues({ start: { sheet: 0, row: r1, col: c1 }, end: { sheet: 0, row: r2, col: c2 } });
  const width = c2 - c1 + 1;
  for (let r = r1; r <= r2; r++) {
    for (let c = c1; c <= c2; c++) {
      const a = ours[(r - r1) * width + (c - c1)];
      const b = hfText(theirs[r - r1][c - c1]);
      if (a !== b) fail(label, 'value', r, c, a, b);
    }
  }
  checked.values += ours.length;
}

// The first and last 50 rows and 500 rows spread between.
function sampleRows(r1, r2) {
  const rows = new Set();
  for (let i = 0; i < 50; i++) {
    rows.add(Math.min(r1 + i, r2));
    rows.add(Math.max(r2 - i, r1));
  }
  const step = Math.max(1, Math.floor((r2 - r1) / 500));
  for (let r = r1; r <= r2; r += step) rows.add(r);
  return [...rows].sort((a, b) => a - b);
}

// What each sampled cell holds as typed: its formula text, or its constant.
function compareInputs(label, book, hf, r1, r2, cols) {
  for (const r of sampleRows(r1, r2)) {
    for (const c of cols) {
      const a = book.inputText(0, r, c);
      const b = hfText(hf.getCellSerialized({ sheet: 0, row: r, col: c }));
      if (a !== b) fail(label, 'input', r, c, a, b);
      checked.formulas++;
    }
  }
}

// ---- workloads ----

// Insert one row at the top of a 100,000-row chain, then delete it; RUNS pairs.
async function insertDelete() {
  const label = 'insert/delete';
  const data = [[1]];
  for (let r = 1; r < ROWS; r++) data.push([`=A${r}+1`]);

  const base = jsHeapUsed();
  const hf = HyperFormula.buildFromArray(data, HF_CONFIG);
  const hfBuilt = (jsHeapUsed() - base) / MiB;
  const hfIns = [];
  const hfDel = [];

  const eng = await freshEngine();
  const book = new eng.Book();
  book.setInput(0, 0, 0, '1');
  for (let r = 1; r < ROWS; r++) book.setInput(0, r, 0, `=A${r}+1`);
  const wasmBuilt = eng.grown(eng.base);
  const absent = missing(book, 'insertRows', 'deleteRows');
  const wIns = [];
  const wDel = [];

  for (let i = 0; i < RUNS; i++) {
    hfIns.push(ms(() => hf.addRows(0, [0, 1])));
    if (!absent.length) wIns.push(ms(() => book.insertRows(0, 0, 1)));
    if (i === 0 && !absent.length) {
      compareValues(`${label} (after insert)`, book, hf, 0, 0, ROWS, 0);
      compareInputs(`${label} (after insert)`, book, hf, 0, ROWS, [0]);
    }
    hfDel.push(ms(() => hf.removeRows(0, [0, 1])));
    if (!absent.length) wDel.push(ms(() => book.deleteRows(0, 0, 1)));
  }
  if (!absent.length) {
    compareValues(`${label} (after delete)`, book, hf, 0, 0, ROWS - 1, 0);
    compareInputs(`${label} (after delete)`, book, hf, 0, ROWS - 1, [0]);
  }
  const wasmAfter = eng.grown(eng.base);
  const hfAfter = (jsHeapUsed() - base) / MiB;
  book.free();
  hf.destroy();
  const mem = { wasmBuilt, wasmAfter, hfBuilt, hfAfter };
  return [
    { name: 'insert row at top', hf: median(hfIns), wasm: absent.length ? NaN : median(wIns), absent, mem, native: 'BM_InsertRowTop' },
    { name: 'delete row at top', hf: median(hfDel), wasm: absent.length ? NaN : median(wDel), absent, mem, native: 'BM_DeleteRowTop' },
  ];
}

// Column A: 1 .. ROWS+1; D1 = 3; B1 = A1*$D$1.
function copySheetData() {
  const data = [];
  for (let r = 0; r <= ROWS; r++) data.push(r === 0 ? [1, '=A1*$D$1', null, 3] : [r + 1]);
  return data;
}
function copySheetBook(Book) {
  const book = new Book();
  for (let r = 0; r <= ROWS; r++) book.setInput(0, r, 0, String(r + 1));
  book.setInput(0, 0, 3, '3');
  book.setInput(0, 0, 1, '=A1*$D$1');
  return book;
}

// HyperFormula's copy down: one paste per destination row.
function hfPastePerRow(hf) {
  hf.copy({ start: { sheet: 0, row: 0, col: 1 }, end: { sheet: 0, row: 0, col: 1 } });
  for (let r = 1; r <= ROWS; r++) hf.paste({ sheet: 0, row: r, col: 1 });
}
// ... or pastes of a doubling block.
function hfPasteDoubling(hf) {
  for (let have = 1; have < ROWS + 1;) {
    const k = Math.min(have, ROWS + 1 - have);
    hf.copy({ start: { sheet: 0, row: 0, col: 1 }, end: { sheet: 0, row: k - 1, col: 1 } });
    hf.paste({ sheet: 0, row: have, col: 1 });
    have += k;
  }
}
function hfFill(hf) {
  const data = hf.getFillRangeData(
    { start: { sheet: 0, row: 0, col: 1 }, end: { sheet: 0, row: 0, col: 1 } },
    { start: { sheet: 0, row: 0, col: 1 }, end: { sheet: 0, row: ROWS, col: 1 } });
  hf.setCellContents({ sheet: 0, row: 0, col: 1 }, data);
}

// One HyperFormula operation on a fresh sheet per run: its median time and memory.
function hfRuns(makeData, op) {
  const data = makeData();
  const times = [];
  let mem;
  let hf;
  for (let i = 0; i < RUNS; i++) {
    const base = jsHeapUsed();
    hf = HyperFormula.buildFromArray(data, HF_CONFIG);
    const built = i === 0 ? (jsHeapUsed() - base) / MiB : 0;
    times.push(ms(() => op(hf)));
    if (i === 0) mem = { hfBuilt: built, hfAfter: (jsHeapUsed() - base) / MiB };
    if (i < RUNS - 1) hf.destroy();
  }
  return { time: median(times), mem, hf };
}

// One Kelvo operation on a fresh book per run (a fresh engine for the first, for its
// memory figures); the last book is returned for the comparison.
async function wasmRuns(makeBook, op, names) {
  const eng = await freshEngine();
  let book = makeBook(eng.Book);
  const absent = missing(book, ...names);
  if (absent.length) {
    book.free();
    return { time: NaN, absent, mem: {}, book: null };
  }
  const times = [];
  let mem;
  for (let i = 0; i < RUNS; i++) {
    if (i > 0) book = makeBook(eng.Book);
    const built = eng.grown(eng.base);
    times.push(ms(() => op(book)));
    if (i === 0) mem = { wasmBuilt: built, wasmAfter: eng.grown(eng.base) };
    if (i < RUNS - 1) book.free();
  }
  return { time: median(times), absent, mem, book };
}

function compareAndRelease(label, w, h, r2, cols) {
  if (w.book) {
    compareValues(label, w.book, h.hf, 0, cols[0], r2, cols[cols.length - 1]);
    compareInputs(label, w.book, h.hf, 0, r2, cols);
    w.book.free();
  }
  h.hf.destroy();
}

async function copyDown() {
  const perRow = hfRuns(copySheetData, hfPastePerRow);
  perRow.hf.destroy();
  const doubling = hfRuns(copySheetData, hfPasteDoubling);
  const w = await wasmRuns(copySheetBook, (b) => b.copyRange(0, 0, 1, 0, 1, 0, 1, 1, ROWS, 1), ['copyRange']);
  compareAndRelease('copy down', w, doubling, ROWS, [0, 1, 3]);
  const best = perRow.time < doubling.time ? perRow : doubling;
  return {
    name: 'copy down 100,000', hf: best.time, wasm: w.time, absent: w.absent, mem: { ...w.mem, ...best.mem }, native: 'BM_CopyDown',
    note: `HyperFormula paste per row ${perRow.time.toFixed(0)} ms, doubling pastes ${doubling.time.toFixed(0)} ms`,
  };
}

async function fillDown() {
  const h = hfRuns(copySheetData, hfFill);
  const w = await wasmRuns(copySheetBook, (b) => b.fillRange(0, 0, 1, 0, 1, 0, 1, ROWS, 1, false), ['fillRange']);
  compareAndRelease('fill down', w, h, ROWS, [0, 1, 3]);
  return { name: 'fill down 100,000', hf: h.time, wasm: w.time, absent: w.absent, mem: { ...w.mem, ...h.mem }, native: 'BM_FillDown' };
}

// A1:B10000 is the block (A(n) = n, B(n) = A(n)*3); D(n) = B(n)+A(n) reads it. The
// block moves to F101 and back, RUNS times each way.
async function moveBlock() {
  const label = 'move block';
  const data = [];
  for (let r = 0; r < BLOCK; r++) data.push([r + 1, `=A${r + 1}*3`, null, `=B${r + 1}+A${r + 1}`]);
  const base = jsHeapUsed();
  const hf = HyperFormula.buildFromArray(data, HF_CONFIG);
  const hfBuilt = (jsHeapUsed() - base) / MiB;

  const eng = await freshEngine();
  const book = new eng.Book();
  for (let r = 0; r < BLOCK; r++) {
    book.setInput(0, r, 0, String(r + 1));
    book.setInput(0, r, 1, `=A${r + 1}*3`);
    book.setInput(0, r, 3, `=B${r + 1}+A${r + 1}`);
  }
  const wasmBuilt = eng.grown(eng.base);
  const absent = missing(book, 'moveRange');

  const there = { start: { sheet: 0, row: 0, col: 0 }, end: { sheet: 0, row: BLOCK - 1, col: 1 } };
  const back = { start: { sheet: 0, row: 100, col: 5 }, end: { sheet: 0, row: 100 + BLOCK - 1, col: 6 } };
  const hfTimes = [];
  const wTimes = [];
  for (let i = 0; i < RUNS; i++) {
    hfTimes.push(ms(() => hf.moveCells(there, { sheet: 0, row: 100, col: 5 })));
    if (!absent.length) wTimes.push(ms(() => book.moveRange(0, 0, 0, BLOCK - 1, 1, 0, 100, 5)));
    if (i === 0 && !absent.length) {
      compareValues(`${label} (moved)`, book, hf, 0, 0, BLOCK + 100, 6);
      compareInputs(`${label} (moved)`, book, hf, 0, BLOCK + 100, [0, 1, 3, 5, 6]);
      const d = book.inputText(0, 0, 3);
      if (d !== '=G101+F101') fail(`${label} (moved)`, 'input', 0, 3, d, '=G101+F101');
    }
    hfTimes.push(ms(() => hf.moveCells(back, { sheet: 0, row: 0, col: 0 })));
    if (!absent.length) wTimes.push(ms(() => book.moveRange(0, 100, 5, 100 + BLOCK - 1, 6, 0, 0, 0)));
  }
  if (!absent.length) {
    compareValues(`${label} (moved back)`, book, hf, 0, 0, BLOCK + 100, 6);
    compareInputs(`${label} (moved back)`, book, hf, 0, BLOCK + 100, [0, 1, 3, 5, 6]);
  }
  const mem = { wasmBuilt, wasmAfter: eng.grown(eng.base), hfBuilt, hfAfter: (jsHeapUsed() - base) / MiB };
  book.free();
  hf.destroy();
  return { name: 'move 10,000-row block', hf: median(hfTimes), wasm: absent.length ? NaN : median(wTimes), absent, mem, native: 'BM_MoveBlock' };
}

// The sort's rows, the same in bench/structure_bench.cpp: xorshift32 from a fixed seed;
// 40% numbers with two decimals, 35% short texts over six letters (many ties), 10%
// booleans, 15% blanks. B holds the row's id.
function sortRows() {
  let x = 2463534242;
  const next = () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
  const rows = [];
  for (let r = 0; r < ROWS; r++) {
    const kind = next() % 100;
    let v = null;
    if (kind < 40) v = ((next() % 200001) - 100000) / 100;
    else if (kind < 75) {
      const len = 1 + (next() % 4);
      v = '';
      for (let i = 0; i < len; i++) v += 'abcdef'[next() % 6];
    } else if (kind < 85) v = next() % 2 === 1;
    rows.push([v, r + 1]);
  }
  return rows;
}
const typed = (v) => (v === null ? null : typeof v === 'boolean' ? (v ? 'TRUE' : 'FALSE') : String(v));

// Ascending: numbers, texts (ignoring case), booleans (FALSE first), blanks last.
function rank(v) {
  if (v === null || v === '') return 3;
  return typeof v === 'number' ? 0 : typeof v === 'string' ? 1 : 2;
}
function compareCells(a, b) {
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 1) {
    a = a.toLowerCase();
    b = b.toLowerCase();
  }
  return a < b ? -1 : a > b ? 1 : 0;
}
// HyperFormula's sort: the values read, sorted (Array.prototype.sort is stable) and
// written back in one batch.
function hfSortByWriting(hf) {
  const values = hf.getRangeValues({ start: { sheet: 0, row: 0, col: 0 }, end: { sheet: 0, row: ROWS - 1, col: 1 } });
  values.sort((p, q) => compareCells(p[0], q[0]));
  hf.batch(() => hf.setCellContents({ sheet: 0, row: 0, col: 0 }, values));
}
// ... and its documented way: the rows reordered by setRowOrder.
function hfSortByRowOrder(hf) {
  const values = hf.getRangeValues({ start: { sheet: 0, row: 0, col: 0 }, end: { sheet: 0, row: ROWS - 1, col: 0 } });
  const order = values.map((_, i) => i).sort((i, j) => compareCells(values[i][0], values[j][0]));
  const newPlace = new Array(order.length);
  order.forEach((from, to) => { newPlace[from] = to; });
  hf.setRowOrder(0, newPlace);
}

async function sort() {
  const rows = sortRows();
  const h = hfRuns(() => rows, hfSortByWriting);
  let note = 'HyperFormula: no sort; values read, sorted in JavaScript, written back with setCellContents in batch';
  if (HF_ROW_ORDER) {
    const byOrder = hfRuns(() => rows, hfSortByRowOrder);
    byOrder.hf.destroy();
    note += `; setRowOrder ${byOrder.time.toFixed(0)} ms`;
  }
  const w = await wasmRuns((Book) => {
    const book = new Book();
    rows.forEach(([v, id], r) => {
      if (v !== null) book.setInput(0, r, 0, typed(v));
      book.setInput(0, r, 1, String(id));
    });
    return book;
  }, (b) => b.sortRange(0, 0, 0, ROWS - 1, 1, [[0, true]]), ['sortRange']);
  compareAndRelease('sort', w, h, ROWS - 1, [0, 1]);
  return { name: 'sort 100,000 mixed', hf: h.time, wasm: w.time, absent: w.absent, mem: { ...w.mem, ...h.mem }, native: 'BM_SortMixed', note };
}

// Native figures (ms and MiB of malloc's in-use bytes) from bench/structure_bench.cpp.
function native() {
  try {
    const out = execFileSync(new URL('../build/native/kelvo_bench', import.meta.url).pathname,
      ['--benchmark_filter=^BM_(InsertRowTop|DeleteRowTop|CopyDown|FillDown|MoveBlock|SortMixed)/', '--benchmark_format=json'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
    const runs = JSON.parse(out).benchmarks;
    return Object.fromEntries(runs.map((b) => [b.name.replace(/\/.*$/, ''), b]));
  } catch (e) {
    console.error(`native figures unavailable: ${e.message.split('\n')[0]}`);
    return {};
  }
}

const results = [];
for (const workload of [insertDelete, copyDown, fillDown, moveBlock, sort]) {
  const before = failures.length;
  const got = await workload();
  const rows = Array.isArray(got) ? got : [got];
  for (const r of rows) r.differs = failures.length > before;
  results.push(...rows);
}
const nat = native();

const f = (x, w = 9) => (Number.isFinite(x) ? x.toFixed(2) : '-').padStart(w);
const mb = (x) => (Number.isFinite(x) ? x.toFixed(1) : '-');
console.log(`${RUNS} runs each, medians; target: at least 10x faster than HyperFormula`);
console.log('workload                 HyperFormula      wasm    native   HF/wasm  HF/native   memory MiB: wasm heap built/peak, HF heap built/after, native in use built/after');
for (const r of results) {
  const n = nat[r.native];
  const nMs = n && !n.error_occurred ? n.real_time : NaN;
  const m = r.mem;
  console.log(`${r.name.padEnd(22)} ${f(r.hf)} ms ${f(r.wasm)} ms ${f(nMs)} ms ${f(r.hf / r.wasm, 8)}x ${f(r.hf / nMs, 8)}x   `
    + `wasm ${mb(m.wasmBuilt)}/${mb(m.wasmAfter)}, HF ${mb(m.hfBuilt)}/${mb(m.hfAfter)}, native ${mb(n?.built_MiB)}/${mb(n?.after_MiB)}`);
  if (r.differs) console.log('  RESULTS DIFFER FROM HYPERFORMULA (listed below)');
  if (r.absent.length) console.log(`  not measured in wasm: the Book has no ${r.absent.join(', ')} yet`);
  if (n?.error_occurred) console.log(`  native: ${n.error_message}`);
  if (r.note) console.log(`  ${r.note}`);
}
console.log(`compared with HyperFormula: ${checked.values} values, ${checked.formulas} cell inputs`);
if (failures.length) {
  console.error('RESULTS DIFFER FROM HYPERFORMULA:');
  for (const line of failures) console.error(`  ${line}`);
  process.exitCode = 1;
}
