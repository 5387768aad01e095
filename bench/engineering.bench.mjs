// The matrix functions at the largest size they accept, in the WebAssembly build
// (bench/engineering_bench.cpp runs the same workloads natively): a 1,000 x 1,000
// block of numbers and one formula summing MMULT of it with itself, MINVERSE or
// MDETERM of it; then MINVERSE of 1,024 x 1,024, the largest matrix accepted, and
// of 1,025 x 1,025, which is #NUM! without being read. Prints each formula's time
// and result and the engine's linear memory at the end (it never shrinks: its peak).
import { engineMemoryBytes, loadKelvo } from '../build/kelvo/kelvo.mjs';

const { Book } = await loadKelvo();

function ms(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

function columnName(col) {
  let s = '';
  for (let n = col + 1; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s;
  return s;
}

// 2 on the diagonal, less than 0.001 elsewhere: far from singular, determinant near 2^n.
function filledBook(n) {
  const book = new Book();
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) book.setInput(0, r, c, String(r === c ? 2 : ((r * 31 + c * 17) % 100) / 100000));
  }
  return book;
}

function run(book, n, call) {
  const area = `A1:${columnName(n - 1)}${n}`;
  const formula = `=SUM(${call(area)})`;
  const time = ms(() => book.setInput(0, n + 1, 0, formula));
  console.log(`${formula.padEnd(40)} ${time.toFixed(0).padStart(7)} ms  ${book.display(0, n + 1, 0)}`);
}

let book = filledBook(1000);
run(book, 1000, (a) => `MMULT(${a},${a})`);
run(book, 1000, (a) => `MINVERSE(${a})`);
run(book, 1000, (a) => `MDETERM(${a})`);
book.free();
book = filledBook(1025);
run(book, 1024, (a) => `MINVERSE(${a})`);
run(book, 1025, (a) => `MINVERSE(${a})`);
book.free();
console.log(`engine memory: ${(engineMemoryBytes() / 1048576).toFixed(0)} MB`);
