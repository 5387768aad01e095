// The engine as the interface tests ask it: what it answers for an input.
import { loadKelvo } from '../../build/kelvo/kelvo.mjs';

const { Book } = await loadKelvo();

/** The message the engine gives for an input, or null when it takes it. */
export function engineMessage(text) {
  const book = new Book();
  try {
    book.setInput(0, 0, 0, text);
    return null;
  } catch (e) {
    return e.message;
  } finally {
    book.free();
  }
}
