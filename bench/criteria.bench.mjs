// Conditional functions over whole columns, side by side: HyperFormula (in this Node
// process), our WebAssembly build and our native build (bench/criteria_bench.cpp runs
// the same workloads).
//   countif: 100,000 rows, 1,000 formulas =COUNTIF(A:A,Bn); time one edit in A
//   sumifs:  the same rows, 1,000 formulas =SUMIFS(C:C,A:A,Bn,D:D,">0"); one edit in A
import { execFileSync } from 'node:child_process';
import { HyperFormula } from 'hyperformula';
import { loadKelvo } from '../build/kelvo/kelvo.mjs';
import { medianRun, ms } from './timing.mjs';

const { Book } = await loadKelvo();
const ROWS = 100000;
// CRITERIA_FORMULAS sets the number of formulas (HyperFormula needs many minutes to build
// 1,000 whole-column COUNTIFs on a loaded 2-core machine); the native side always runs 1,000.
const FORMULAS = Number(process.env.CRITERIA_FORMULAS || 1000);
const KEYS = 1000;
const EDITS = 5;
const HF_CONFIG = { licenseKey: 'gpl-v3', maxRows: 1048576 };

const edits = (fn) => medianRun(EDITS, fn);

// Row r: key r % KEYS in A, the looked-for key in B (first FORMULAS rows), the
// amount r % 13 in C, a sign in D; the formula goes to column E.
const cells = (r) => [r % KEYS, r < FORMULAS ? r : null, r % 13, r % 3 === 0 ? -1 : 1];
const FORMULA = {
  countif: (n) => `=COUNTIF(A:A,B${n})`,
  sumifs: (n) => `=SUMIFS(C:C,A:A,B${n},D:D,">0")`,
};

function hf(kind) {
  const data = [];
  for (let r = 0; r < ROWS; r++) {
    const row = cells(r);
    if (r < FORMULAS) row.push(FORMULA[kind](r + 1));
    data.push(row);
  }
  let sheet;
  const enter = ms(() => { sheet = HyperFormula.buildFromArray(data, HF_CONFIG); });
  console.error(`HyperFormula ${kind}: built and computed in ${enter.toFixed(0)} ms`);
  const edit = edits((i) => sheet.setCellContents({ sheet: 0, row: 500, col: 0 }, [[i % KEYS]]));
  const check = sheet.getCellValue({ sheet: 0, row: 0, col: 4 });
  sheet.destroy();
  return { enter, edit, check };
}

function wasm(kind) {
  const book = new Book();
  const enter = ms(() => {
    for (let r = 0; r < ROWS; r++) {
      cells(r).forEach((v, c) => { if (v !== null) book.setInput(0, r, c, String(v)); });
    }
    for (let r = 0; r < FORMULAS; r++) book.setInput(0, r, 4, FORMULA[kind](r + 1));
  });
  const edit = edits((i) => book.setInput(0, 500, 0, String(i % KEYS)));
  const check = Number(book.display(0, 0, 4));
  book.free();
  return { enter, edit, check };
}

function native() {
  try {
    const out = execFileSync(new URL('../build/native/kelvo_bench', import.meta.url).pathname,
      ['--benchmark_filter=CountifColumn|SumifsColumn', '--benchmark_format=json'], { encoding: 'utf8' });
    const runs = JSON.parse(out).benchmarks;
    const find = (name) => runs.find((b) => b.name.startsWith(name));
    return { countif: find('BM_CountifColumnEdit').real_time, sumifs: find('BM_SumifsColumnEdit').real_time };
  } catch (e) {
    return { countif: NaN, sumifs: NaN };
  }
}

console.error(`${FORMULAS} formulas each`);
const results = {
  countif: { hf: hf('countif'), wasm: wasm('countif') },
  sumifs: { hf: hf('sumifs'), wasm: wasm('sumifs') },
};
// The native side runs 1,000 formulas: compared only when this run does too.
const nat = FORMULAS === 1000 ? native() : { countif: NaN, sumifs: NaN };
results.countif.native = nat.countif;
results.sumifs.native = nat.sumifs;

const f = (x) => x.toFixed(2).padStart(9);
console.log('workload    HyperFormula edit   wasm edit   native edit   HF/wasm   HF/native   (enter all: HF / wasm)');
for (const [name, r] of Object.entries(results)) {
  console.log(`${name.padEnd(10)} ${f(r.hf.edit)} ms ${f(r.wasm.edit)} ms ${f(r.native)} ms ${f(r.hf.edit / r.wasm.edit)}x ${f(r.hf.edit / r.native)}x   (${r.hf.enter.toFixed(0)} / ${r.wasm.enter.toFixed(0)} ms)`);
  if (r.hf.check !== r.wasm.check) console.log(`  values differ: HyperFormula ${r.hf.check}, Kelvo ${r.wasm.check}`);
}
