// Applies structural-edit cases to Kelvo's WebAssembly Book and prints what each
// leaves behind, for tools/structure_reference.py. Reads one JSON document on stdin:
//   { "cases": [ { "sheets": [names], "xlsx": path or null, "cells": [[sheet, row, col, text]],
//                  "steps": [step], "watch": [[sheet, r1, c1, r2, c2]], "names": [name] } ] }
// with every row and column 0-based, and writes one JSON document on stdout:
//   [ { "steps": [null or refusal message], "cells": {"sheet,row,col": reading},
//       "names": {name: [sheet, r1, c1, r2, c2] or null}, "sheetNames": [names],
//       "saved": the book saved as .xlsx, base64, when the case reads names } ]
// A reading is { input, kind (0 empty, 1 number, 2 text, 3 truth value, 4 error),
// display, number }. Only cells with an input or a value are listed.
//
// Usage: node tools/structure_kelvo.mjs [path/to/kelvo.mjs] < cases.json

import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const modulePath = process.argv[2] ?? path.join(here, '..', 'build', 'kelvo', 'kelvo.mjs');
const { loadKelvo } = await import(pathToFileURL(path.resolve(modulePath)).href);
const { Book } = await loadKelvo();

function apply(book, step) {
  const s = step;
  switch (s.op) {
    case 'insertRows': return book.insertRows(s.sheet, s.at, s.count);
    case 'deleteRows': return book.deleteRows(s.sheet, s.at, s.count);
    case 'insertColumns': return book.insertColumns(s.sheet, s.at, s.count);
    case 'deleteColumns': return book.deleteColumns(s.sheet, s.at, s.count);
    case 'copy': return book.copyRange(s.sheet, s.r1, s.c1, s.r2, s.c2, s.toSheet, s.toRow, s.toCol);
    case 'move': return book.moveRange(s.sheet, s.r1, s.c1, s.r2, s.c2, s.toSheet, s.toRow, s.toCol);
    case 'fill': return book.fillRange(s.sheet, s.r1, s.c1, s.r2, s.c2, s.toR1, s.toC1, s.toR2, s.toC2, s.series);
    case 'sort': return book.sortRange(s.sheet, s.r1, s.c1, s.r2, s.c2, s.keys.map(([col, asc]) => [col, asc]));
    default: throw new Error(`unknown step ${s.op}`);
  }
}

function reading(book, sheet, row, col) {
  const input = book.inputText(sheet, row, col);
  const kind = book.rangeKinds(sheet, row, col, row, col)[0];
  if (input === '' && kind === 0) return null;
  const display = book.display(sheet, row, col);
  const number = kind === 1 ? book.rangeStats(sheet, row, col, row, col)[2] : null;
  return { input, kind, display, number };
}

function run(c) {
  const book = c.xlsx ? Book.openXlsx(new Uint8Array(readFileSync(c.xlsx))) : new Book();
  try {
    for (let i = book.sheetCount(); i < c.sheets.length; i++) book.addSheet(c.sheets[i]);
    for (const [sheet, row, col, text] of c.cells) book.setInput(sheet, row, col, text);
    const steps = c.steps.map((step) => {
      try {
        apply(book, step);
        return null;
      } catch (e) {
        return String(e.message ?? e);
      }
    });
    const cells = {};
    for (const [sheet, r1, c1, r2, c2] of c.watch) {
      for (let r = r1; r <= r2; r++) {
        for (let col = c1; col <= c2; col++) {
          const got = reading(book, sheet, r, col);
          if (got !== null) cells[`${sheet},${r},${col}`] = got;
        }
      }
    }
    const names = {};
    for (const name of c.names) {
      const got = book.resolveReference(0, name);
      names[name] = got === null ? null : Array.from(got);
    }
    // The defined names' texts are read from the saved package.
    const saved = c.names.length > 0 ? Buffer.from(book.saveXlsx()).toString('base64') : null;
    const sheetNames = [];
    for (let i = 0; i < book.sheetCount(); i++) sheetNames.push(book.sheetName(i));
    return { steps, cells, names, sheetNames, saved };
  } finally {
    book.free();
  }
}

const input = JSON.parse(readFileSync(0, 'utf8'));
process.stdout.write(JSON.stringify(input.cases.map(run)));
