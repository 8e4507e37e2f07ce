// @ts-check
// Where the API lives, and the document the URL names.

/**
 * @typedef {object} ApiPlace
 * @property {string} base the API's origin, "" for the page's own
 * @property {boolean} sameOrigin whether the page and the API share an origin
 *   (only then may requests carry the conditional fields)
 * @property {string | null} other the other origin in use, to be shown, or null
 */

/**
 * The page's own origin unless its ?api=<origin> names another one. It holds
 * for this page only: nothing is remembered, so a link cannot send later
 * visits elsewhere. A page of an opaque origin (a sandboxed frame) reaches
 * even its own server cross-origin.
 * @param {{ search: string, href: string, origin: string }} location
 * @returns {ApiPlace}
 */
export function apiBase(location) {
  const own = location.origin !== "null";
  const raw = new URLSearchParams(location.search).get("api")?.trim();
  if (raw) {
    let url = null;
    try {
      url = new URL(raw, location.href);
    } catch {
      url = null;
    }
    if (url && /^https?:$/.test(url.protocol) && url.origin !== location.origin) {
      return { base: url.origin, sameOrigin: false, other: url.origin };
    }
  }
  return { base: "", sameOrigin: own, other: null };
}

/**
 * The document named by the URL's fragment (#/notes), or null.
 * @param {string} hash
 */
export function nameFromHash(hash) {
  if (!hash.startsWith("#/") || hash.length === 2) return null;
  try {
    return decodeURIComponent(hash.slice(2));
  } catch {
    return null;
  }
}

/** @param {string} name */
export function hashFor(name) {
  return `#/${encodeURIComponent(name)}`;
}
