// Times rangeDisplay of one screen (60 rows x 25 columns) of formatted numbers
// through the WebAssembly build: currency, percent, dates, times, fractions,
// scientific and plain codes mixed across the columns. Prints figures only.
//
//   node bench/numfmt.bench.mjs        (after `make build`)
import { loadKelvo } from '../build/kelvo/kelvo.mjs';

const ROWS = 60;
const COLS = 25;
const CODES = [
  '$#,##0.00_);[Red]($#,##0.00)',
  '0.0%',
  'yyyy-mm-dd',
  '# ?/?',
  '#,##0.00',
  'yyyy-mm-dd hh:mm',
  'hh:mm:ss',
  '0.00E+00',
  '#,##0',
  'd mmm yyyy',
  '# ??/??',
  'General',
  '[h]:mm:ss',
];

const { Book } = await loadKelvo();

function fillScreen(book) {
  for (let r = 0; r < ROWS; r++) {
    for (let c = 0; c < COLS; c++) {
      const code = CODES[c % CODES.length];
      // Serial-date-like values for the date codes, mixed magnitudes for the others.
      const value = /^(yyyy|hh|d mmm|\[h\])/.test(code) ? 36526 + r * 97.3 + c * 0.137 : (r - 20) * 1234.567 / (c + 1) + c * 0.01;
      book.setInput(0, r, c, String(value));
      book.setFormat(0, r, c, code);
    }
  }
}

// Wall time and this process's CPU time per call. On a shared machine the CPU time
// is the steadier figure: wall time also counts the time other processes ran.
function time(label, fn, iterations) {
  for (let i = 0; i < Math.min(50, iterations); i++) fn();  // warm up
  const cpu0 = process.cpuUsage();
  const start = process.hrtime.bigint();
  for (let i = 0; i < iterations; i++) fn();
  const wall = Number(process.hrtime.bigint() - start) / 1e6 / iterations;
  const used = process.cpuUsage(cpu0);
  const cpu = (used.user + used.system) / 1e3 / iterations;
  console.log(`${label}: ${wall.toFixed(4)} ms wall, ${cpu.toFixed(4)} ms CPU per call (${iterations} calls)`);
  return cpu;
}

const book = new Book();
fillScreen(book);
const sample = book.rangeDisplay(0, 0, 0, 0, COLS - 1);
console.log('first row:', JSON.stringify(sample));
const formatted = time(`rangeDisplay ${ROWS}x${COLS} formatted screen`, () => book.rangeDisplay(0, 0, 0, ROWS - 1, COLS - 1), 2000);

const plain = new Book();
for (let r = 0; r < ROWS; r++) for (let c = 0; c < COLS; c++) plain.setInput(0, r, c, String((r - 20) * 1234.567 / (c + 1)));
const general = time(`rangeDisplay ${ROWS}x${COLS} General screen`, () => plain.rangeDisplay(0, 0, 0, ROWS - 1, COLS - 1), 2000);
const texts = new Book();
for (let r = 0; r < ROWS; r++) for (let c = 0; c < COLS; c++) texts.setInput(0, r, c, `text ${r} ${c}`);
const text = time(`rangeDisplay ${ROWS}x${COLS} text screen (no formatting)`, () => texts.rangeDisplay(0, 0, 0, ROWS - 1, COLS - 1), 2000);
console.log(`formatted / General: ${(formatted / general).toFixed(2)}; formatted / text: ${(formatted / text).toFixed(2)}`);
console.log(`target: formatted screen under 0.3 ms (CPU): ${formatted < 0.3 ? 'met' : 'NOT met'}`);
book.free();
plain.free();
texts.free();
