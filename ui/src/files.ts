// Where a saved book goes. In the desktop host the host writes the file the
// person opened or chose in its own save dialog, known to the page by a handle.
// In a browser the page offers the bytes as a download under a name typed into
// the page's own dialog (or the opened file's name).

import type { DesktopHost } from './host.ts';
import { typedFileName } from './save.ts';

/** The file a book is saved to: its name, and the host's handle for it (null in a browser, or for a file the host did not give). */
export interface SaveTarget {
  name: string;
  handle: string | null;
}

export interface FilePlace {
  /** Asks where to save, starting from the suggested name; null when the person cancels. */
  choose(suggested: string, current: SaveTarget | null): Promise<SaveTarget | null>;
  /** Whether Save can write to the target without asking first. */
  canWrite(target: SaveTarget): boolean;
  /** Writes the bytes; rejects with the reason they could not be written. */
  write(target: SaveTarget, bytes: Uint8Array, type: string): Promise<void>;
}

/** The desktop host's files: its save dialog, its writes through a temporary file. */
export function desktopPlace(host: DesktopHost): FilePlace {
  return {
    choose: (suggested, current) => host.chooseSaveTarget(suggested, current?.handle ?? null),
    canWrite: (target) => target.handle !== null,
    write: (target, bytes) => {
      if (target.handle === null) return Promise.reject(new Error('the file has no place to be written'));
      return host.write(target.handle, bytes);
    },
  };
}

/** A browser's downloads, named in the page's own dialog. */
export function browserPlace(askName: (suggested: string) => Promise<string | null>): FilePlace {
  return {
    async choose(suggested) {
      for (let initial = suggested; ; ) {
        const typed = await askName(initial);
        if (typed === null) return null;
        const name = typedFileName(typed);
        if (name !== null) return { name, handle: null };
        initial = typed;
      }
    },
    canWrite: () => true,
    async write(target, bytes, type) {
      download(target.name, bytes, type);
    },
  };
}

/** Offers bytes as a downloaded file of the given name. */
export function download(name: string, bytes: Uint8Array, type: string): void {
  const url = URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken the data by the time the page's next tasks run.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
