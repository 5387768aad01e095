// Opening a chosen or dropped file. Reading a large package keeps the interface's
// single thread busy, so the status line first says which file is being opened and
// a frame with that text is painted before the bytes are read and handed to the
// engine. The current book is replaced only when the engine returns a new one.

import { errorMessage } from './history.ts';

/** What opening needs from the window; `B` is the engine's book type. */
export interface OpenSteps<B> {
  /** Sets the status message and redraws the window. */
  showStatus(text: string): void;
  /** Resolves once a frame showing the current state has been painted. */
  painted(): Promise<void>;
  /** The engine's factory: a new book, or throws with the reader's message. */
  open(bytes: Uint8Array): B;
  /** Makes the opened book current under the file's name, with the given status message. */
  adopt(book: B, name: string, status: string): void;
  /** Milliseconds from a monotonic clock. */
  now(): number;
}

/**
 * Opens the file `name` whose bytes `read` gives. On failure only the status
 * message changes, to "Could not open <name>: <message>". Resolves to whether
 * the file was opened.
 */
export async function openFileWith<B>(name: string, read: () => Promise<ArrayBuffer | Uint8Array>, steps: OpenSteps<B>): Promise<boolean> {
  steps.showStatus(`Opening ${name}\u2026`);
  const started = steps.now();
  let book: B;
  try {
    await steps.painted();
    const data = await read();
    book = steps.open(data instanceof Uint8Array ? data : new Uint8Array(data));
  } catch (e) {
    steps.showStatus(`Could not open ${name}: ${errorMessage(e)}`);
    return false;
  }
  steps.adopt(book, name, `Opened ${name} in ${Math.round(steps.now() - started)} ms`);
  return true;
}

/**
 * Resolves after the next frame has been painted: the first frame callback runs
 * before that frame's paint, the second at the start of the frame after it. A
 * hidden page runs no frame callbacks and has nothing to paint, so it does not wait.
 */
export function afterNextPaint(): Promise<void> {
  if (document.visibilityState === 'hidden') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

/** The bytes of a base64 text (how the desktop host hands over a dropped file). */
export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
