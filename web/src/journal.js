// @ts-check
// Unsaved edits kept in IndexedDB, one entry per document, so that a closed
// tab or a server that cannot be reached never loses them. Where the browser
// refuses IndexedDB (a framed page, some private modes) the edits live as
// long as the tab, and the page is told so.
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
 * @property {boolean} lasting whether entries outlive the tab (false once
 *   the browser refused the database)
 */

/**
 * @param {object} [options]
 * @param {() => IDBFactory | undefined} [options.factory] the browser's IndexedDB (reading it may throw)
 * @param {() => void} [options.onRefused] the browser refused the database
 * @returns {Journal}
 */
export function createJournal({ factory = () => globalThis.indexedDB, onRefused = () => {} } = {}) {
  let lasting = true;
  /** @type {Promise<Journal>} */
  const ready = (async () => {
    try {
      if (!factory()) throw new Error("no IndexedDB");
      const store = createStore("scribrel", "unsaved");
      await keys(store);
      return {
        get: (name) => get(name, store),
        put: (name, entry) => set(name, entry, store),
        del: (name) => del(name, store),
        names: async () => (await keys(store)).map(String),
        lasting: true,
      };
    } catch {
      lasting = false;
      onRefused();
      return memoryJournal();
    }
  })();
  return Object.freeze({
    get: async (name) => (await ready).get(name),
    put: async (name, entry) => (await ready).put(name, entry),
    del: async (name) => (await ready).del(name),
    names: async () => (await ready).names(),
    get lasting() {
      return lasting;
    },
  });
}

/** @returns {Journal} edits kept as long as the tab */
export function memoryJournal() {
  /** @type {Map<string, JournalEntry>} */
  const map = new Map();
  return {
    get: async (name) => map.get(name),
    put: async (name, entry) => void map.set(name, entry),
    del: async (name) => void map.delete(name),
    names: async () => [...map.keys()],
    lasting: false,
  };
}
