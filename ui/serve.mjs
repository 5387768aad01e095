// Serves the built interface (build/ui) on 127.0.0.1 for any browser, with the
// same media types and fallbacks as the desktop host: a listed path, then the
// path with ".html", then with "/index.html", else the page itself.
//   node ui/serve.mjs [port]   (port 0 picks a free one; the address is printed)
import { createServer } from 'node:http';
import { readFile, readdir } from 'node:fs/promises';
import { join, extname, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const MEDIA_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

async function listFiles(dir) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await listFiles(p)));
    else out.push(p);
  }
  return out;
}

/** Loads every file of the built interface into a table keyed by request path. */
export async function loadAssets(root) {
  const table = new Map();
  for (const file of await listFiles(root)) {
    const path = '/' + relative(root, file).split(sep).join('/');
    table.set(path, await readFile(file));
  }
  return table;
}

export function resolvePath(table, path) {
  for (const p of [path, path + '.html', path.replace(/\/$/, '') + '/index.html']) {
    if (table.has(p)) return p;
  }
  return '/index.html';
}

/** Starts the server; resolves to { server, url }. */
export async function serve(root, port = 0) {
  const table = await loadAssets(root);
  if (!table.has('/index.html')) throw new Error(`${root} has no index.html: build the interface first`);
  const server = createServer((req, res) => {
    let path = '/';
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://localhost').pathname);
    } catch {
      // A malformed path gets the page.
    }
    const found = resolvePath(table, path);
    const body = table.get(found);
    res.writeHead(200, {
      'Content-Type': MEDIA_TYPES[extname(found)] ?? 'application/octet-stream',
      'Content-Length': body.length,
      'Cache-Control': found.startsWith('/assets/') ? 'public, max-age=31536000, immutable' : 'no-cache',
    });
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const address = server.address();
  return { server, url: `http://127.0.0.1:${address.port}/` };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = fileURLToPath(new URL('../build/ui', import.meta.url));
  const port = Number(process.argv[2] ?? 8080);
  const { url } = await serve(root, port);
  console.log(`Kelvo is served at ${url} (Ctrl+C stops it)`);
}
