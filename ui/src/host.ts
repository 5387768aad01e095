// The page's side of the desktop host: messages through WebKit's script message
// handler "kelvo", each answered by the host. Files are named to the page only
// by opaque handles the host gave it (for a file it opened, a dropped file, a
// file chosen in its save dialog); the paths stay with the host. Bytes travel as
// base64 text both ways: a message carries strings, numbers and plain objects
// (a typed array would reach the host as an object of numbered properties).

import { decodeBase64 } from './open.ts';

/** A file the host read for the page. */
export interface HostFile {
  name: string;
  handle: string;
  data: Uint8Array;
}

/** A place the person chose in the host's save dialog. */
export interface HostTarget {
  name: string;
  handle: string;
}

/** A recovery copy left by a window that did not close cleanly. */
export interface RecoveryOffer {
  /** The book's name when the copy was made. */
  name: string;
  /** When the copy was written, in ms since 1970. */
  savedAt: number;
}

export interface HostHello {
  /** Seconds between recovery copies at most. */
  recoverySeconds: number;
  recovery: RecoveryOffer | null;
}

/** A restored recovery copy: the book's bytes, its name and its file (a handle) if it had one. */
export interface RestoredCopy {
  name: string;
  named: boolean;
  handle: string | null;
  data: Uint8Array;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

type Reply = { ok?: boolean; reason?: string; cancelled?: boolean } & Record<string, unknown>;

/** The bytes of the host's base64 text. */
function bytesOf(value: unknown): Uint8Array {
  if (typeof value !== 'string') throw new Error('the desktop host sent no bytes');
  return decodeBase64(value);
}

/** Base64 text of bytes, built a block at a time (a string of several MB is fine, an argument list of as many is not). */
export function encodeBase64(bytes: Uint8Array): string {
  const BLOCK = 0x8000;
  let binary = '';
  for (let i = 0; i < bytes.length; i += BLOCK) binary += String.fromCharCode(...bytes.subarray(i, i + BLOCK));
  return btoa(binary);
}

export class DesktopHost {
  constructor(private readonly handler: MessageHandler) {}

  /** Sends a message; a refusal rejects with the host's reason. */
  private async send(message: Record<string, unknown>): Promise<Reply> {
    const reply = (await this.handler.postMessage(message)) as Reply | null | undefined;
    if (reply === null || typeof reply !== 'object') throw new Error('the desktop host did not answer');
    if (reply.ok === false && !reply.cancelled) throw new Error(reply.reason ?? 'the desktop host refused');
    return reply;
  }

  async hello(): Promise<HostHello> {
    const r = await this.send({ type: 'hello' });
    const seconds = Number(r.recoverySeconds);
    const offer = r.recovery as RecoveryOffer | null | undefined;
    return { recoverySeconds: Number.isFinite(seconds) && seconds > 0 ? seconds : 30, recovery: offer ?? null };
  }

  /** Shows the host's open dialog and reads the chosen file; null when cancelled. */
  async open(): Promise<HostFile | null> {
    const r = await this.send({ type: 'open' });
    if (r.cancelled) return null;
    return { name: String(r.name), handle: String(r.handle), data: bytesOf(r.data) };
  }

  /** Shows the host's save dialog from a suggested name (in the folder of `near`, a handle, if given); null when cancelled. */
  async chooseSaveTarget(suggested: string, near: string | null): Promise<HostTarget | null> {
    const r = await this.send({ type: 'choose', name: suggested, near });
    if (r.cancelled) return null;
    return { name: String(r.name), handle: String(r.handle) };
  }

  /** Writes the bytes over the file of the handle (through a temporary file renamed over it); rejects with the reason. */
  async write(handle: string, data: Uint8Array): Promise<void> {
    await this.send({ type: 'write', handle, data: encodeBase64(data) });
  }

  /** Keeps the bytes as the recovery copy of the book named `name` (with its file's handle, if any). */
  async writeRecovery(data: Uint8Array, name: string, named: boolean, handle: string | null): Promise<void> {
    await this.send({ type: 'recovery-write', data: encodeBase64(data), name, named, handle });
  }

  /** Removes this window's recovery copy. */
  async clearRecovery(): Promise<void> {
    await this.send({ type: 'recovery-clear' });
  }

  /** Takes the offered recovery copy as this window's own and gives its contents. */
  async restoreRecovery(): Promise<RestoredCopy> {
    const r = await this.send({ type: 'recovery-restore' });
    return { name: String(r.name), named: r.named === true, handle: typeof r.handle === 'string' ? r.handle : null, data: bytesOf(r.data) };
  }

  /** Removes the offered recovery copy. */
  async discardRecovery(): Promise<void> {
    await this.send({ type: 'recovery-discard' });
  }

  /** Closes the window (the page has nothing unsaved left, or the person chose not to save it). */
  async close(): Promise<void> {
    await this.send({ type: 'close' });
  }
}

/** The desktop host, when the page is shown by it; null in a browser. */
export function findDesktopHost(): DesktopHost | null {
  const webkit = (window as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> } }).webkit;
  const handler = webkit?.messageHandlers?.kelvo;
  return handler ? new DesktopHost(handler) : null;
}
