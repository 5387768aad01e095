// The financial functions at their most expensive, in the WebAssembly build
// (bench/financial_bench.cpp runs the same workloads natively): NPV over a whole
// column filled to its last row, and an edit read by 10,000 RATE formulas that never
// converge, each running to its bound of 100 Newton steps. Prints each step's time
// and result.
import { loadKelvo } from '../build/kelvo/kelvo.mjs';

const { Book } = await loadKelvo();

function ms(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

function report(label, time, value) {
  console.log(`${label.padEnd(44)} ${time.toFixed(0).padStart(7)} ms  ${value}`);
}

let book = new Book();
for (let r = 0; r < 1048576; r++) book.setInput(0, r, 0, String((r % 97) + 1));
let time = ms(() => book.setInput(0, 0, 2, '=NPV(0.001,A:A)'));
report('=NPV(0.001,A:A) over 1,048,576 values', time, book.display(0, 0, 2));
book.free();

book = new Book();
book.setInput(0, 0, 3, '1000');
for (let r = 0; r < 10000; r++) book.setInput(0, r, 1, `=RATE(2,100,1000,$D$1+${r})`);
time = ms(() => book.setInput(0, 0, 3, '1001'));
report('edit read by 10,000 RATE without a root', time, book.display(0, 0, 1));
book.free();
