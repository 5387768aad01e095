// WebAssembly benchmarks of the Book through loadKelvo(), the same workloads as
// bench/book_bench.cpp: typed input, memory per numeric cell, a screen's display
// fetch and the statistics of a whole column.
import { loadKelvo, engineHeapEnd } from '../build/kelvo/kelvo.mjs';

const { Book } = await loadKelvo();

function timeIt(label, iterations, fn) {
  for (let i = 0; i < Math.min(iterations, 50); i++) fn(i); // warm up
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) fn(i);
  const ns = Number(process.hrtime.bigint() - start) / iterations;
  return ns;
}

function fillColumn(book, rows) {
  for (let r = 0; r < rows; r++) book.setInput(0, r, 0, String(r * 0.5));
}

const results = {};

// First, while the module is fresh: growth of the allocator's heap across 1M numeric
// cells. The heap starts with the module's initial memory; a book of long texts takes
// that up first, so that every byte the cells need shows as growth. The growth
// includes blocks left behind as the store's blocks grow, which the allocator keeps
// for reuse, so it is an upper bound on what the cells hold.
{
  const filler = new Book();
  const start = engineHeapEnd();
  for (let r = 0; engineHeapEnd() === start; r++) filler.setInput(0, r, 0, 'x'.repeat(4000));
  const before = engineHeapEnd();
  const book = new Book();
  fillColumn(book, 1000000);
  results.growthPerCell = (engineHeapEnd() - before) / 1000000;
  book.free();
  filler.free();
}

{
  const book = new Book();
  let row = 0;
  results.setInputNs = timeIt('setInput number', 200000, () => {
    book.setInput(0, row, 0, '12345.678');
    row = (row + 1) % 1048576;
  });
  book.free();
}

{
  const book = new Book();
  fillColumn(book, 1000000);
  results.statsMs = timeIt('rangeStats A:A', 20, () => book.rangeStats(0, 0, 0, 1048575, 0)) / 1e6;
  book.free();
}

{
  const book = new Book();
  for (let r = 0; r < 200; r++) {
    for (let c = 0; c < 30; c++) book.setInput(0, r, c, c % 3 === 0 ? `text ${r}` : String(r * 1.25 + c));
  }
  results.screenMs = timeIt('screen', 2000, () => {
    book.rangeDisplay(0, 100, 2, 159, 26);
    book.rangeKinds(0, 100, 2, 159, 26);
  }) / 1e6;
  book.free();
}

console.log(`wasm heap growth per numeric cell (1M cells, upper bound; target <= 16): ${results.growthPerCell.toFixed(1)} bytes`);
console.log(`wasm setInput of a number:          ${results.setInputNs.toFixed(0)} ns`);
console.log(`wasm rangeStats of A:A (1M numbers): ${results.statsMs.toFixed(2)} ms`);
console.log(`wasm screen fetch 60x25 (display+kinds): ${results.screenMs.toFixed(3)} ms (target < 0.2 ms)`);
