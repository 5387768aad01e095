// Runs the behaviour cases of tests/cases against the WebAssembly build through
// loadKelvo(); tests/unit/cases_test.cpp runs the same files natively.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';
import { loadCases, cellArg, rangeArg, fixtureBytes, zipPartText } from './case_file.mjs';

const { Book } = await loadKelvo();

/** The direction code of up, down, left or right; 4 (no direction) for anything else. */
function directionArg(word) {
  return { up: 0, down: 1, left: 2, right: 3 }[word] ?? 4;
}

/** What a next-filled or next-empty step expects: the cell's row or column as the direction reads it, -1 for none. */
function linePositionArg(text, dir) {
  if (text === 'none') return -1;
  const c = cellArg(text);
  return dir <= 1 ? c.row : c.col;
}

/** Runs a structural-edit step (its command first); false when the command is not one. */
function structuralStep(book, sheet, a) {
  const [cmd] = a;
  switch (cmd) {
    case 'insert-rows': book.insertRows(sheet, cellArg(`A${a[1]}`).row, Number(a[2])); return true;
    case 'delete-rows': book.deleteRows(sheet, cellArg(`A${a[1]}`).row, Number(a[2])); return true;
    case 'insert-columns': book.insertColumns(sheet, cellArg(`${a[1]}1`).col, Number(a[2])); return true;
    case 'delete-columns': book.deleteColumns(sheet, cellArg(`${a[1]}1`).col, Number(a[2])); return true;
    case 'copy': case 'move': {
      const from = rangeArg(a[1]);
      const to = rangeArg(a[2]);
      const toSheet = a[3] === 'sheet' ? Number(a[4]) : sheet;
      if (cmd === 'move') book.moveRange(sheet, ...from, toSheet, to[0], to[1]);
      else if (a[2].includes(':')) book.copyRange(sheet, ...from, toSheet, to[0], to[1], to[2], to[3]);
      else book.copyRange(sheet, ...from, toSheet, to[0], to[1]);
      return true;
    }
    case 'fill-range': book.fillRange(sheet, ...rangeArg(a[1]), ...rangeArg(a[2]), a[3] === 'series'); return true;
    case 'sort': {
      const keys = [];
      for (let i = 2; i + 1 < a.length; i += 2) keys.push([cellArg(`${a[i]}1`).col, a[i + 1] === 'asc']);
      book.sortRange(sheet, ...rangeArg(a[1]), keys);
      return true;
    }
    default: return false;
  }
}

function runStep(state, step) {
  const [cmd, ...a] = step.args;
  const { book } = state;
  switch (cmd) {
    case 'set': {
      const { row, col } = cellArg(a[0]);
      book.setInput(state.sheet, row, col, a[1]);
      break;
    }
    case 'set-fails': {
      const { row, col } = cellArg(a[0]);
      assert.throws(() => book.setInput(state.sheet, row, col, a[1]), (e) => e instanceof Error && e.message === a[2],
        `setInput should throw ${JSON.stringify(a[2])}`);
      break;
    }
    case 'open': {
      let opened;
      try {
        opened = Book.openXlsx(fixtureBytes(a[0]));
      } catch (e) {
        throw new Error(`openXlsx failed: ${e.message}`);
      }
      book.free();
      state.book = opened;
      state.sheet = 0;
      break;
    }
    case 'save-reopen': {
      const saved = book.saveXlsx();
      let opened;
      try {
        opened = Book.openXlsx(saved);
      } catch (e) {
        throw new Error(`the saved package does not open: ${e.message}`);
      }
      book.free();
      state.book = opened;
      break;
    }
    case 'saved-part': case 'no-saved-part': case 'saved-part-lacks': {
      const text = zipPartText(book.saveXlsx(), a[0]);
      if (cmd === 'no-saved-part') {
        assert.equal(text, null, `the saved package has ${a[0]}`);
      } else {
        assert.notEqual(text, null, `the saved package lacks ${a[0]}`);
        for (const wanted of a.slice(1)) {
          if (cmd === 'saved-part') assert.ok(text.includes(wanted), `${a[0]} lacks ${wanted}`);
          else assert.ok(!text.includes(wanted), `${a[0]} has ${wanted}`);
        }
      }
      break;
    }
    case 'open-csv': case 'open-csv-fails': {
      const bytes = fixtureBytes(a[0], 'csv');
      const separator = a[0].endsWith('.tsv') ? '\t' : undefined;
      if (cmd === 'open-csv-fails') {
        assert.throws(() => Book.openCsv(bytes, separator).free(), (e) => e instanceof Error && e.message === a[1],
          `openCsv should throw ${JSON.stringify(a[1])}`);
      } else {
        const opened = Book.openCsv(bytes, separator);
        book.free();
        state.book = opened;
        state.sheet = 0;
      }
      break;
    }
    case 'csv': assert.equal(book.saveCsv(state.sheet), a[0]); break;
    case 'set-column-width': book.setColumnWidth(state.sheet, cellArg(`${a[0]}1`).col, Number(a[1])); break;
    case 'column-width': {
      const layout = book.sheetLayout(state.sheet);
      const col = cellArg(`${a[0]}1`).col;
      let width = layout.defaultColumnWidth;
      for (let i = 0; i < layout.columns.length; i++) {
        const c = layout.columns[i];
        if (c.first <= col && col <= c.last) width = c.width;
      }
      assert.equal(width, Number(a[1]));
      break;
    }
    case 'open-fails': {
      let message = null;
      try {
        Book.openXlsx(fixtureBytes(a[0])).free();
      } catch (e) {
        message = e instanceof Error ? e.message : `non-Error thrown: ${e}`;
      }
      assert.notEqual(message, null, `openXlsx should fail with ${JSON.stringify(a[1])}`);
      assert.equal(message, a[1], 'openXlsx message');
      break;
    }
    case 'format': {
      const { row, col } = cellArg(a[0]);
      book.setFormat(state.sheet, row, col, a[1]);
      break;
    }
    case 'add-sheet': assert.equal(book.addSheet(a[0]), Number(a[1])); break;
    case 'sheet': state.sheet = Number(a[0]); break;
    case 'sheets': assert.equal(book.sheetCount(), Number(a[0])); break;
    case 'sheet-name': assert.equal(book.sheetName(Number(a[0])), a[1]); break;
    case 'extent': assert.deepEqual([...book.extent(state.sheet)], [Number(a[0]), Number(a[1])]); break;
    case 'display': case 'input': case 'code': {
      const { row, col } = cellArg(a[0]);
      const method = { display: 'display', input: 'inputText', code: 'formatCode' }[cmd];
      assert.equal(book[method](state.sheet, row, col), a[1], `${cmd} ${a[0]}`);
      break;
    }
    case 'kind': {
      const { row, col } = cellArg(a[0]);
      assert.deepEqual([...book.rangeKinds(state.sheet, row, col, row, col)], [Number(a[1])], `kind ${a[0]}`);
      break;
    }
    case 'range-display': assert.deepEqual(book.rangeDisplay(state.sheet, ...rangeArg(a[0])), a.slice(1)); break;
    case 'range-kinds': assert.deepEqual([...book.rangeKinds(state.sheet, ...rangeArg(a[0]))], a.slice(1).map(Number)); break;
    case 'range-styles': assert.deepEqual([...book.rangeStyles(state.sheet, ...rangeArg(a[0]))], a.slice(1).map(Number)); break;
    case 'stats': assert.deepEqual([...book.rangeStats(state.sheet, ...rangeArg(a[0]))], a.slice(1, 4).map(Number)); break;
    case 'fill': {
      const [r1, c1, r2, c2] = rangeArg(a[0]);
      for (let row = r1; row <= r2; row++) for (let col = c1; col <= c2; col++) book.setInput(state.sheet, row, col, a[1]);
      break;
    }
    case 'next-filled': case 'next-empty': {
      const { row, col } = cellArg(a[0]);
      const dir = directionArg(a[1]);
      const got = cmd === 'next-filled' ? book.nextFilled(state.sheet, row, col, dir) : book.nextEmpty(state.sheet, row, col, dir);
      assert.equal(got, linePositionArg(a[2], dir), `${cmd} ${a[0]} ${a[1]}`);
      break;
    }
    case 'find': {
      const got = book.findText(state.sheet, a[0], a[1] === 'formulas');
      assert.deepEqual([...got.cells], a.slice(2).flatMap((t) => { const c = cellArg(t); return [c.row, c.col]; }), `find ${a[0]}`);
      assert.equal(got.capped, false);
      break;
    }
    case 'find-count': {
      const got = book.findText(state.sheet, a[0], a[1] === 'formulas');
      assert.equal(got.cells.length / 2, Number(a[2]), `find-count ${a[0]}`);
      assert.equal(got.capped, a[3] === 'capped');
      if (a.length > 4) { const c = cellArg(a[4]); assert.deepEqual([got.cells[0], got.cells[1]], [c.row, c.col]); }
      if (a.length > 5) { const c = cellArg(a[5]); assert.deepEqual([...got.cells.slice(-2)], [c.row, c.col]); }
      break;
    }
    case 'reference': {
      const got = book.resolveReference(state.sheet, a[0]);
      if (a[1] === 'none') assert.equal(got, null, `reference ${a[0]}`);
      else assert.deepEqual(got === null ? null : [...got], [Number(a[1]), ...rangeArg(a[2])], `reference ${a[0]}`);
      break;
    }
    case 'circular': assert.deepEqual([...book.circular()], a.map(Number)); break;
    case 'refused': {
      let message = null;
      try {
        if (!structuralStep(book, state.sheet, a.slice(1))) throw new Error(`not a structural edit: ${a[1]}`);
      } catch (e) {
        message = e.message;
      }
      assert.equal(message, a[0], `${a[1]} should be refused`);
      break;
    }
    case 'undo': case 'redo': {
      const done = cmd === 'undo' ? book.undoStructuralEdit() : book.redoStructuralEdit();
      assert.equal(done, a[0] !== 'none', cmd);
      break;
    }
    case 'region': {
      const { row, col } = cellArg(a[0]);
      assert.deepEqual(book.currentRegion(state.sheet, row, col), rangeArg(a[1]));
      break;
    }
    default:
      if (!structuralStep(book, state.sheet, step.args)) throw new Error(`unknown step ${cmd}`);
  }
}

for (const c of loadCases()) {
  test(`${c.file}: ${c.name}`, () => {
    const state = { book: new Book(), sheet: 0 };
    try {
      for (const step of c.steps) {
        try {
          runStep(state, step);
        } catch (e) {
          e.message = `${c.file}:${step.line}: ${e.message}`;
          throw e;
        }
      }
    } finally {
      state.book.free();
    }
  });
}
