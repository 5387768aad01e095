// Every file of the shared corpus opens in the WebAssembly build, or is refused with
// one of the reader's messages; packages that are encrypted or no ZIP archive at all
// are refused as invalid archives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';

const corpus = fileURLToPath(new URL('../../../shared/corpus/', import.meta.url));
const refusal = /^(invalid Zip archive: .+|unsupported Zip archive: .+|i\/o error|uncompressed size over limit|missing xl\/workbook\.xml)$/;

test('every corpus file opens or is refused with a reader message', { skip: !existsSync(corpus) }, async () => {
  const { Book } = await loadKelvo();
  const rows = readFileSync(path.join(corpus, 'MANIFEST.tsv'), 'utf8').trim().split('\n');
  const header = rows.shift().split('\t');
  const kindAt = header.indexOf('encrypted_or_not_zip');
  let opened = 0;
  let refused = 0;
  const problems = [];
  for (const row of rows) {
    const fields = row.split('\t');
    const file = fields[0];
    const noPackage = fields[kindAt] === 'encrypted' || fields[kindAt] === 'not_zip';
    const bytes = readFileSync(path.join(corpus, file));
    let book;
    try {
      book = Book.openXlsx(bytes);
    } catch (e) {
      if (!refusal.test(e.message)) problems.push(`${file}: refused with ${JSON.stringify(e.message)}`);
      else if (noPackage && !e.message.startsWith('invalid Zip archive: ')) problems.push(`${file}: ${e.message}`);
      else refused++;
      continue;
    }
    if (noPackage) problems.push(`${file}: opened although it is no package`);
    else if (book.sheetCount() < 1) problems.push(`${file}: opened without a sheet`);
    else opened++;
    book.free();
  }
  console.log(`figure: corpus in WebAssembly: ${opened} opened, ${refused} refused with the reader's message`);
  assert.deepEqual(problems, []);
});
