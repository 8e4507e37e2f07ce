// @ts-check
// What a link in a document points at: another document (there or not yet),
// a heading of this one, or somewhere outside the editor. And the
// [[Name]] / [[Name|label]] links to documents.

/**
 * @typedef {{ kind: "document", name: string, exists: boolean }
 *   | { kind: "heading", id: string }
 *   | { kind: "external" }} LinkTarget
 */

const kScheme = /^[a-z][a-z0-9+.-]*:/i;
const kExtension = /\.[a-z0-9]{1,8}$/i;

/** @param {string} s */
function decode(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

/**
 * @param {string} href the link's target as written
 * @param {(name: string) => boolean} exists whether a document of that name is there
 * @returns {LinkTarget}
 */
export function resolveLink(href, exists) {
  const target = href.trim();
  if (target.startsWith("#/")) {
    const name = decode(target.slice(2));
    return name ? { kind: "document", name, exists: exists(name) } : { kind: "external" };
  }
  if (target.startsWith("#")) return { kind: "heading", id: decode(target.slice(1)) };
  if (kScheme.test(target) || target.startsWith("//")) return { kind: "external" };
  // A relative link: the documents sit side by side, so only a bare name
  // can be one.
  const path = decode(target.replace(/^\.\//, "").replace(/[?#].*$/, ""));
  if (!path || path.includes("/") || path.includes("\\")) return { kind: "external" };
  const stem = path.endsWith(".md") ? path.slice(0, -3) : null;
  if (stem && exists(stem)) return { kind: "document", name: stem, exists: true };
  if (exists(path)) return { kind: "document", name: path, exists: true };
  if (stem) return { kind: "document", name: stem, exists: false };
  // "photo.png" is a file next to the page, not a document yet to write.
  if (kExtension.test(path)) return { kind: "external" };
  return { kind: "document", name: path, exists: false };
}

/**
 * A [[Name]] or [[Name|label]] link starting at pos of src, or null.
 * @param {string} src @param {number} pos
 * @returns {{ name: string, label: string, end: number } | null}
 */
export function parseWikiLink(src, pos) {
  if (!src.startsWith("[[", pos)) return null;
  const close = src.indexOf("]]", pos + 2);
  if (close < 0) return null;
  const body = src.slice(pos + 2, close);
  if (/[[\]\n]/.test(body)) return null;
  const bar = body.indexOf("|");
  const name = (bar < 0 ? body : body.slice(0, bar)).trim();
  const label = bar < 0 ? name : body.slice(bar + 1).trim();
  if (!name) return null;
  return { name, label: label || name, end: close + 2 };
}

/**
 * The markdown-it plugin for wiki links: each becomes a link to #/Name.
 * @param {any} md
 */
export function wikiLinks(md) {
  md.inline.ruler.before("link", "wikilink", (/** @type {any} */ state, /** @type {boolean} */ silent) => {
    const found = parseWikiLink(state.src, state.pos);
    if (!found || found.end > state.posMax) return false;
    if (!silent) {
      const open = state.push("link_open", "a", 1);
      open.attrs = [["href", `#/${encodeURIComponent(found.name)}`]];
      open.markup = "wikilink";
      const text = state.push("text", "", 0);
      text.content = found.label;
      state.push("link_close", "a", -1);
    }
    state.pos = found.end;
    return true;
  });
}
