// Recalculation benchmarks, side by side in one run: HyperFormula (the peer, in this
// Node process), our WebAssembly build (loadKelvo) and our native build
// (build/native/kelvo_bench, same workloads in bench/calc_bench.cpp).
//   chain:  A1 = 1, A(n) = A(n-1)+1 for 100,000 rows; time one edit of A1
//   fan-in: 100,000 numbers in A, 1,000 formulas =SUM(A:A)+B(n); time one edit in A
import { execFileSync } from 'node:child_process';
import { HyperFormula } from 'hyperformula';
import { loadKelvo } from '../build/kelvo/kelvo.mjs';
import { medianRun, ms } from './timing.mjs';

const { Book } = await loadKelvo();
const ROWS = 100000;
const FORMULAS = 1000;
const EDITS = 5;
const HF_CONFIG = { licenseKey: 'gpl-v3', maxRows: 1048576 };

const edits = (fn) => medianRun(EDITS, fn);

function hfChain() {
  const data = [[1]];
  for (let r = 1; r < ROWS; r++) data.push([`=A${r}+1`]);
  let hf;
  const enter = ms(() => { hf = HyperFormula.buildFromArray(data, HF_CONFIG); });
  const edit = edits((i) => hf.setCellContents({ sheet: 0, row: 0, col: 0 }, [[i + 2]]));
  const last = hf.getCellValue({ sheet: 0, row: ROWS - 1, col: 0 });
  hf.destroy();
  return { enter, edit, check: last };
}

function hfFanIn() {
  const data = [];
  for (let r = 0; r < ROWS; r++) {
    const row = [r % 97];
    if (r < FORMULAS) row.push(r, `=SUM(A:A)+B${r + 1}`);
    data.push(row);
  }
  let hf;
  const enter = ms(() => { hf = HyperFormula.buildFromArray(data, HF_CONFIG); });
  const edit = edits((i) => hf.setCellContents({ sheet: 0, row: 500, col: 0 }, [[i]]));
  const check = hf.getCellValue({ sheet: 0, row: FORMULAS - 1, col: 2 });
  hf.destroy();
  return { enter, edit, check };
}

function wasmChain() {
  const book = new Book();
  const enter = ms(() => {
    book.setInput(0, 0, 0, '1');
    for (let r = 1; r < ROWS; r++) book.setInput(0, r, 0, `=A${r}+1`);
  });
  const edit = edits((i) => book.setInput(0, 0, 0, String(i + 2)));
  const check = Number(book.display(0, ROWS - 1, 0));
  book.free();
  return { enter, edit, check };
}

function wasmFanIn() {
  const book = new Book();
  const enter = ms(() => {
    for (let r = 0; r < ROWS; r++) book.setInput(0, r, 0, String(r % 97));
    for (let r = 0; r < FORMULAS; r++) {
      book.setInput(0, r, 1, String(r));
      book.setInput(0, r, 2, `=SUM(A:A)+B${r + 1}`);
    }
  });
  const edit = edits((i) => book.setInput(0, 500, 0, String(i)));
  const check = Number(book.display(0, FORMULAS - 1, 2));
  book.free();
  return { enter, edit, check };
}

function native() {
  try {
    const out = execFileSync(new URL('../build/native/kelvo_bench', import.meta.url).pathname,
      ['--benchmark_filter=Chain|FanIn', '--benchmark_format=json'], { encoding: 'utf8' });
    const runs = JSON.parse(out).benchmarks;
    const find = (name) => runs.find((b) => b.name.startsWith(name));
    return { chain: find('BM_ChainEdit').real_time, fanIn: find('BM_FanInEdit').real_time };
  } catch (e) {
    return { chain: NaN, fanIn: NaN };
  }
}

const results = {
  chain: { hf: hfChain(), wasm: wasmChain() },
  fanIn: { hf: hfFanIn(), wasm: wasmFanIn() },
};
const nat = native();
results.chain.native = nat.chain;
results.fanIn.native = nat.fanIn;

const f = (x) => x.toFixed(2).padStart(9);
console.log('workload    HyperFormula edit   wasm edit   native edit   HF/wasm   HF/native   (enter all: HF / wasm)');
for (const [name, r] of Object.entries(results)) {
  console.log(`${name.padEnd(10)} ${f(r.hf.edit)} ms ${f(r.wasm.edit)} ms ${f(r.native)} ms ${f(r.hf.edit / r.wasm.edit)}x ${f(r.hf.edit / r.native)}x   (${r.hf.enter.toFixed(0)} / ${r.wasm.enter.toFixed(0)} ms)`);
  if (r.hf.check !== r.wasm.check) console.log(`  values differ: HyperFormula ${r.hf.check}, Kelvo ${r.wasm.check}`);
}
console.log('targets: edit at least 10x faster than HyperFormula in wasm and 20x natively;');
console.log('         chain under 10 ms in wasm and 5 ms natively, fan-in under 1 ms in wasm');
console.log('lookups and criteria: bench/lookup.bench.mjs, bench/criteria.bench.mjs');
