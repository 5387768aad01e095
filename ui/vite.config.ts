// Builds the interface into build/ui: the page, one hashed script, one hashed
// style sheet and the hashed engine module, all referenced under /assets/.
import { createLogger } from 'vite';
import { defineConfig } from 'vitest/config';

// The binding's Node loader (loadKelvo) is never called in the page and is left
// out of the bundle; its Node-only references are not worth a warning.
const logger = createLogger('warn');
const warn = logger.warn.bind(logger);
logger.warn = (msg, options) => {
  if (msg.includes('kelvo.wasm", import.meta.url') || msg.includes('node:fs/promises')) return;
  warn(msg, options);
};
logger.warnOnce = logger.warn;

export default defineConfig({
  root: __dirname,
  base: '/',
  logLevel: 'warn',
  customLogger: logger,
  build: {
    outDir: '../build/ui',
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    target: 'es2022',
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  test: {
    root: __dirname,
    include: ['test/**/*.test.ts'],
    environment: 'node',
  },
});
