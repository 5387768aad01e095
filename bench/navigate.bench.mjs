// WebAssembly benchmarks of moving and finding by the data: a Ctrl+ArrowDown jump
// across a million empty rows (with almost nothing stored, and with a million cells
// stored in the next column), and a find over a million filled cells. Each answers
// by one or two passes over the sheet's stored cells; the target is one frame (16 ms).
import { loadKelvo } from '../build/kelvo/kelvo.mjs';
import { medianRun } from './timing.mjs';

/**
 * The median wall time of count runs, and the mean processor time of this process
 * per run (which a machine busy with other work inflates less).
 */
function timed(count, fn) {
  const before = process.cpuUsage();
  const wall = medianRun(count, fn);
  const used = process.cpuUsage(before);
  return { wall, cpu: (used.user + used.system) / 1000 / count };
}

const { Book } = await loadKelvo();
const DOWN = 1;
const LAST_ROW = 1048575;

/** The Ctrl+ArrowDown jump as the interface makes it: the cell's kind, then the next filled cell. */
function jumpDown(book, row, col) {
  const filled = book.rangeKinds(0, row, col, row, col)[0] !== 0;
  const next = book.nextFilled(0, row, col, DOWN);
  if (filled && next === row + 1) return book.nextEmpty(0, row, col, DOWN) - 1;
  return next;
}

const figures = [];

{
  const book = new Book();
  book.setInput(0, 0, 0, 'top');
  book.setInput(0, LAST_ROW, 0, 'bottom');
  const t = timed(50, () => {
    if (jumpDown(book, 0, 0) !== LAST_ROW) throw new Error('the jump missed the last row');
  });
  figures.push(['jump A1 to A1048576, 2 cells stored', t]);
  for (let r = 0; r < 1000000; r++) book.setInput(0, r, 1, String(r));
  const u = timed(20, () => {
    if (jumpDown(book, 0, 0) !== LAST_ROW) throw new Error('the jump missed the last row');
  });
  figures.push(['jump A1 to A1048576, 1M cells stored beside', u]);
  const v = timed(20, () => {
    if (jumpDown(book, 0, 1) !== 999999) throw new Error('the jump missed the block end');
  });
  figures.push(['jump B1 to B1000000 through a 1M-cell block', v]);
  book.free();
}

{
  // A million filled cells: texts "item <row>" and numbers, alternating by row.
  const book = new Book();
  for (let r = 0; r < 1000000; r++) book.setInput(0, r, 0, r % 2 === 0 ? `item ${r}` : String(r * 1.5));
  for (const [needle, what] of [['item 4242', 'a text (numbers skipped)'], ['4242', 'digits (every cell rendered)'], ['ITEM', '500,000 matches, capped']]) {
    let found;
    const t = timed(10, () => {
      found = book.findText(0, needle, false);
    });
    figures.push([`find "${needle}" over 1M cells: ${what}, ${found.cells.length / 2}${found.capped ? '+' : ''} listed`, t]);
  }
  const f = timed(10, () => book.findText(0, 'item 4242', true));
  figures.push(['find "item 4242" in input texts over 1M cells', f]);
  book.free();
}

for (const [label, t] of figures) {
  console.log(`wasm ${label}: ${t.wall.toFixed(2)} ms (processor ${t.cpu.toFixed(2)} ms; target < 16 ms)`);
}
