// @ts-check
// The preview's sanitiser: untrusted HTML to a safe fragment.
import DOMPurify from "dompurify";

export function createSanitizer() {
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    // Links in a document open outside the editor, and never with a handle on it.
    if (node.tagName === "A" && node.hasAttribute("href")) {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noopener noreferrer");
    }
  });
  // The sanitiser hands back nodes, so the HTML is parsed once, not twice.
  return (/** @type {string} */ html) => DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true });
}
