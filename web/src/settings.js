// @ts-check
// Where the API lives: the page's own origin unless ?api=<origin> names
// another one (remembered; ?api= with nothing resets it).
const kKey = "scribrel.api";

export function apiBase(location, storage) {
  const params = new URLSearchParams(location.search);
  if (params.has("api")) {
    const value = params.get("api").trim();
    if (value) storage.setItem(kKey, value);
    else storage.removeItem(kKey);
  }
  const raw = storage.getItem(kKey);
  if (!raw) return { base: "", sameOrigin: true };
  let url;
  try {
    url = new URL(raw, location.href);
  } catch {
    return { base: "", sameOrigin: true };
  }
  const sameOrigin = url.origin === location.origin;
  return { base: sameOrigin ? "" : url.origin, sameOrigin };
}

// The document named by the URL's fragment (#/notes), or null.
export function nameFromHash(hash) {
  if (!hash.startsWith("#/") || hash.length === 2) return null;
  try {
    return decodeURIComponent(hash.slice(2));
  } catch {
    return null;
  }
}

export function hashFor(name) {
  return `#/${encodeURIComponent(name)}`;
}
