// Unsaved edits kept in IndexedDB, one entry per document, so that a closed
// tab or a server that cannot be reached never loses them.
import { createStore, get, set, del, keys } from "idb-keyval";

export function createJournal() {
  let store = null;
  const db = () => (store ??= createStore("scribrel", "unsaved"));
  return {
    get: (name) => get(name, db()),
    put: (name, entry) => set(name, entry, db()),
    del: (name) => del(name, db()),
    names: () => keys(db()),
  };
}

// Used where IndexedDB is missing (some private modes): edits then live as
// long as the tab.
export function memoryJournal() {
  const map = new Map();
  return {
    get: async (name) => map.get(name),
    put: async (name, entry) => void map.set(name, entry),
    del: async (name) => void map.delete(name),
    names: async () => [...map.keys()],
  };
}
