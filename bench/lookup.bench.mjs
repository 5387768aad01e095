// Lookups down whole columns, side by side: HyperFormula (in this Node process), our
// WebAssembly build and our native build (bench/lookup_bench.cpp runs the same
// workloads). 100,000 rows: ascending keys in A, looked-for keys in B, values in C.
//   match:   formulas =MATCH(Bn,A:A,0)
//   vexact:  formulas =VLOOKUP(Bn,A:C,3,0)
//   vapprox: formulas =VLOOKUP(Bn,A:C,3,1)
// (0 and 1 rather than FALSE and TRUE, which HyperFormula reads only as TRUE() and FALSE().)
// For each: entering everything (HyperFormula builds and computes in one call; we
// enter cell by cell, each formula computed as it is entered), then the median of
// five edits of a key in A with the recalculation of every formula.
// Both engines run 1,000 formulas, for the ratios: HyperFormula takes minutes to
// build each workload (its build time grows with every whole-column formula), so
// 10,000 formulas, the target workload, run for Kelvo only unless LOOKUP_HF_FORMULAS=10000.
// HyperFormula runs with its column index (useColumnIndex), its fastest setting for lookups.
import { execFileSync } from 'node:child_process';
import { HyperFormula } from 'hyperformula';
import { loadKelvo } from '../build/kelvo/kelvo.mjs';
import { medianRun, ms } from './timing.mjs';

const { Book } = await loadKelvo();
const ROWS = 100000;
const FORMULAS = Number(process.env.LOOKUP_HF_FORMULAS || 1000);
const TARGET = 10000;
const EDITS = 5;
const HF_CONFIG = { licenseKey: 'gpl-v3', maxRows: 1048576, useColumnIndex: true };

const edits = (fn) => medianRun(EDITS, fn);

// Row r: the key 2r in A (ascending), a key to look for in B (first TARGET rows),
// the value r % 97 in C; the formula goes to column E. The edit moves A501 between
// 1000 and 1001, which keeps A ascending.
const cells = (r) => [2 * r, r < TARGET ? 2 * ((r * 7919) % ROWS) : null, r % 97];
const FORMULA = {
  match: (n) => `=MATCH(B${n},A:A,0)`,
  vexact: (n) => `=VLOOKUP(B${n},A:C,3,0)`,
  vapprox: (n) => `=VLOOKUP(B${n},A:C,3,1)`,
};
const editValue = (i) => 1000 + ((i + 1) % 2);

function hf(kind) {
  const data = [];
  for (let r = 0; r < ROWS; r++) {
    const row = cells(r);
    row.push(null);
    if (r < FORMULAS) row.push(FORMULA[kind](r + 1));
    data.push(row);
  }
  let sheet;
  const enter = ms(() => { sheet = HyperFormula.buildFromArray(data, HF_CONFIG); });
  const edit = edits((i) => sheet.setCellContents({ sheet: 0, row: 500, col: 0 }, [[editValue(i)]]));
  const check = sheet.getCellValue({ sheet: 0, row: 1, col: 4 });
  sheet.destroy();
  return { enter, edit, check };
}

function wasm(kind, formulas) {
  const book = new Book();
  const enter = ms(() => {
    for (let r = 0; r < ROWS; r++) {
      cells(r).forEach((v, c) => { if (v !== null) book.setInput(0, r, c, String(v)); });
    }
    for (let r = 0; r < formulas; r++) book.setInput(0, r, 4, FORMULA[kind](r + 1));
  });
  const edit = edits((i) => book.setInput(0, 500, 0, String(editValue(i))));
  const check = Number(book.display(0, 1, 4));
  book.free();
  return { enter, edit, check };
}

// Native figures for n formulas of each kind, from bench/lookup_bench.cpp.
function native(n) {
  const names = { match: 'BM_MatchColumnEdit', vexact: 'BM_VlookupExactEdit', vapprox: 'BM_VlookupApproxEdit' };
  try {
    const out = execFileSync(new URL('../build/native/kelvo_bench', import.meta.url).pathname,
      [`--benchmark_filter=(MatchColumn|VlookupExact|VlookupApprox)Edit/${n}/`, '--benchmark_format=json'], { encoding: 'utf8' });
    const runs = JSON.parse(out).benchmarks;
    const find = (name) => runs.find((b) => b.name.startsWith(`${name}/${n}/`));
    return Object.fromEntries(Object.entries(names).map(([k, b]) => [k, { edit: find(b).real_time, enter: find(b).enter_ms }]));
  } catch (e) {
    return Object.fromEntries(Object.keys(names).map((k) => [k, { edit: NaN, enter: NaN }]));
  }
}

const results = {};
for (const kind of Object.keys(FORMULA)) {
  results[kind] = { hf: hf(kind), wasm: wasm(kind, FORMULAS), target: FORMULAS === TARGET ? null : wasm(kind, TARGET) };
}
const nat = native(FORMULAS);
const natTarget = native(TARGET);

const f = (x) => x.toFixed(2).padStart(9);
console.log(`${FORMULAS} formulas each`);
console.log('workload   HyperFormula edit   wasm edit   native edit   HF/wasm   HF/native   (enter all: HF / wasm / native)');
for (const [name, r] of Object.entries(results)) {
  const n = nat[name];
  console.log(`${name.padEnd(9)} ${f(r.hf.edit)} ms ${f(r.wasm.edit)} ms ${f(n.edit)} ms ${f(r.hf.edit / r.wasm.edit)}x ${f(r.hf.edit / n.edit)}x   (${r.hf.enter.toFixed(0)} / ${r.wasm.enter.toFixed(0)} / ${n.enter.toFixed(0)} ms)`);
  if (r.hf.check !== r.wasm.check) console.log(`  values differ: HyperFormula ${r.hf.check}, Kelvo ${r.wasm.check}`);
}
console.log(`${TARGET} formulas each, Kelvo`);
console.log('workload   wasm edit   native edit   (enter all: wasm / native)');
for (const [name, r] of Object.entries(results)) {
  const w = r.target ?? r.wasm;
  const n = natTarget[name];
  console.log(`${name.padEnd(9)} ${f(w.edit)} ms ${f(n.edit)} ms   (${w.enter.toFixed(0)} / ${n.enter.toFixed(0)} ms)`);
}
