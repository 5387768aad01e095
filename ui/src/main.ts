// Start-up: compiles the engine module while it streams, creates the
// application window with its sample book, and lets the desktop host hand
// over files dropped on the window and ask before the window closes.

import './style.css';
import engineUrl from '../../build/kelvo/kelvo.wasm?url';
import { initKelvo } from '../../binding/ts/kelvo.mts';
import { App } from './app.ts';
import { findDesktopHost } from './host.ts';

declare global {
  interface Window {
    /**
     * Called by the desktop host with a dropped file's name, bytes (base64) and the
     * host's handle for it; resolves to whether it was opened.
     */
    kelvoOpenDroppedFile?: (name: string, base64: string, handle?: string | null) => Promise<boolean>;
    /** Called by the desktop host when the person closes the window: the page closes it once nothing unsaved is left. */
    kelvoRequestClose?: () => void;
  }
}

async function start(): Promise<void> {
  const response = fetch(engineUrl);
  let module: WebAssembly.Module;
  try {
    module = await WebAssembly.compileStreaming(response);
  } catch (e) {
    // A server that does not label the module application/wasm: compile the whole file.
    console.warn('Compiling the engine while it streams failed; reading it whole instead:', e);
    module = await WebAssembly.compile(await (await fetch(engineUrl)).arrayBuffer());
  }
  const { Book } = await initKelvo(module);
  const root = document.getElementById('app');
  if (root === null) throw new Error('the page has no #app element');
  const host = findDesktopHost();
  const app = new App(root, Book, host);
  window.kelvoOpenDroppedFile = (name, base64, handle = null) => app.openDroppedFile(name, base64, handle);
  if (host !== null) {
    window.kelvoRequestClose = () => void app.requestClose();
    await app.startDesktop();
  }
}

void start();
