// @ts-check
// The browser's localStorage where the page may use it. A framed page or a
// strict privacy mode refuses it (reading the property throws); the page
// then keeps its settings for this tab only, in memory.

/** @typedef {Pick<Storage, "getItem" | "setItem" | "removeItem">} SmallStorage */

/** @returns {SmallStorage} */
export function memoryStorage() {
  /** @type {Map<string, string>} */
  const map = new Map();
  return {
    getItem: (key) => map.get(key) ?? null,
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
  };
}

/**
 * @param {() => SmallStorage} open reads the browser's storage (may throw)
 * @returns {{ storage: SmallStorage, lasting: boolean }}
 */
export function browserStorage(open = () => globalThis.localStorage) {
  try {
    const storage = open();
    const probe = "scribrel.probe";
    storage.setItem(probe, "1");
    storage.removeItem(probe);
    return { storage, lasting: true };
  } catch {
    return { storage: memoryStorage(), lasting: false };
  }
}
