// @ts-check
// Unsaved edits kept in IndexedDB, one entry per document, so that a closed
// tab or a server that cannot be reached never loses them.
import { createStore, get, set, del, keys } from "idb-keyval";

/**
 * @typedef {object} JournalEntry edits to one document not yet on the server
 * @property {string} text the editor's text
 * @property {string} base the server's text the edits were made on
 * @property {string | null} etag the server's tag of base
 * @property {number} time when the entry was written (ms since the epoch)
 *
 * @typedef {object} Journal
 * @property {(name: string) => Promise<JournalEntry | undefined>} get
 * @property {(name: string, entry: JournalEntry) => Promise<void>} put
 * @property {(name: string) => Promise<void>} del
 * @property {() => Promise<string[]>} names
 */

/** @returns {Journal} */
export function createJournal() {
  let store = null;
  const db = () => (store ??= createStore("scribrel", "unsaved"));
  return {
    get: (name) => get(name, db()),
    put: (name, entry) => set(name, entry, db()),
    del: (name) => del(name, db()),
    names: async () => (await keys(db())).map(String),
  };
}

// Used where IndexedDB is missing (some private modes): edits then live as
// long as the tab.
/** @returns {Journal} */
export function memoryJournal() {
  /** @type {Map<string, JournalEntry>} */
  const map = new Map();
  return {
    get: async (name) => map.get(name),
    put: async (name, entry) => void map.set(name, entry),
    del: async (name) => void map.delete(name),
    names: async () => [...map.keys()],
  };
}
