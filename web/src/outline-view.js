// @ts-check
// The outline beside the editor: the open document's headings, each a button
// that takes editor and preview there.

/** @typedef {import("./outline.js").Heading} Heading */

/** @param {Heading[]} a @param {Heading[]} b */
function same(a, b) {
  return (
    a.length === b.length && a.every((h, i) => h.line === b[i].line && h.level === b[i].level && h.text === b[i].text)
  );
}

/**
 * @param {object} options
 * @param {HTMLElement} options.nav the landmark, hidden while no document is open
 * @param {HTMLElement} options.list
 * @param {HTMLElement} options.none said when the document has no heading
 * @param {(line: number) => void} options.onPick
 */
export function createOutlineView({ nav, list, none, onPick }) {
  /** @type {Heading[]} */
  let shown = [];

  list.addEventListener("click", (event) => {
    const button = /** @type {Element} */ (event.target).closest?.("button[data-line]");
    if (button instanceof HTMLElement) onPick(Number(button.dataset.line));
  });

  return {
    /** @param {Heading[]} headings */
    show(headings) {
      nav.hidden = false;
      none.hidden = headings.length > 0;
      if (same(headings, shown)) return;
      shown = headings;
      list.replaceChildren(
        ...headings.map((h) => {
          const li = document.createElement("li");
          li.dataset.level = String(h.level);
          const button = document.createElement("button");
          button.type = "button";
          button.dataset.line = String(h.line);
          button.textContent = h.text || "(untitled)";
          li.append(button);
          return li;
        }),
      );
    },
    clear() {
      shown = [];
      list.replaceChildren();
      nav.hidden = true;
    },
  };
}
