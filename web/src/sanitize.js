// @ts-check
// The preview's sanitiser: untrusted HTML to a safe fragment, its links
// pointed where they lead.
import DOMPurify from "dompurify";
import { resolveLink } from "./links.js";
import { hashFor } from "./settings.js";

/**
 * @param {object} [options]
 * @param {(name: string) => boolean} [options.exists] whether a document of that name is there
 */
export function createSanitizer({ exists = () => false } = {}) {
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    if (node.tagName === "A" && node.hasAttribute("href")) {
      markLink(/** @type {HTMLAnchorElement} */ (node), exists);
    }
  });
  // The sanitiser hands back nodes, so the HTML is parsed once, not twice.
  return (/** @type {string} */ html) => DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true });
}

// A link to another document opens it in this tab (one to a document not
// there yet is marked missing); a link to a heading stays in the preview;
// every other link opens outside the editor, and never with a handle on it.
/** @param {HTMLAnchorElement} a @param {(name: string) => boolean} exists */
function markLink(a, exists) {
  const target = resolveLink(a.getAttribute("href") ?? "", exists);
  if (target.kind === "document") {
    a.setAttribute("href", hashFor(target.name));
    a.dataset.doc = target.name;
    showMissing(a, !target.exists);
  } else if (target.kind === "heading") {
    a.dataset.heading = target.id;
  } else {
    a.setAttribute("target", "_blank");
    a.setAttribute("rel", "noopener noreferrer");
  }
}

/**
 * Marks a link to a document as one to a document not there yet, or unmarks it.
 * @param {HTMLAnchorElement} a @param {boolean} missing
 */
export function showMissing(a, missing) {
  a.classList.toggle("missing", missing);
  // The hint is a title of its own, never one the document gave the link.
  if (missing && !a.hasAttribute("title")) {
    a.title = `“${a.dataset.doc}” does not exist yet: open the link to create it`;
    a.dataset.hint = "";
  } else if (!missing && a.dataset.hint !== undefined) {
    a.removeAttribute("title");
    delete a.dataset.hint;
  }
}
