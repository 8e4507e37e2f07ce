// @ts-check
// The outline beside the editor: the open document's headings, each a button
// that takes editor and preview there. The list is one Tab stop, like the
// list of documents: the arrow keys, Home and End move along it.
import { rove } from "./roving.js";

/** @typedef {import("./outline.js").Heading} Heading */

/** @param {Heading[]} a @param {Heading[]} b */
function same(a, b) {
  return (
    a.length === b.length && a.every((h, i) => h.line === b[i].line && h.level === b[i].level && h.text === b[i].text)
  );
}

const kBatch = 300;

/** @param {HTMLElement} li @param {Heading} h */
function fill(li, h) {
  const button = /** @type {HTMLElement} */ (li.firstElementChild);
  const level = String(h.level);
  const line = String(h.line);
  const label = h.text || "(untitled)";
  if (li.dataset.level !== level) li.dataset.level = level;
  if (button.dataset.line !== line) button.dataset.line = line;
  if (button.textContent !== label) button.textContent = label;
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
  /** @type {ReturnType<typeof setTimeout> | null} */
  let adding = null;

  rove(list, "button");
  // One item takes Tab: the one focused last while it is there, else the first.
  const keepStop = () => {
    const first = /** @type {HTMLElement | null} */ (list.querySelector("button"));
    if (first && !list.querySelector('[tabindex="0"]')) first.tabIndex = 0;
  };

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
      // The items there are kept and changed where they differ: a keystroke
      // in a long document's heading rewrites one item, not thousands. New
      // items are added a batch per task, so a document with thousands of
      // headings never holds the page while its outline is built.
      if (adding !== null) clearTimeout(adding);
      adding = null;
      const items = list.children;
      while (items.length > headings.length) items[items.length - 1].remove();
      for (let i = 0; i < items.length; i += 1) fill(/** @type {HTMLElement} */ (items[i]), headings[i]);
      let next = items.length;
      const addSome = () => {
        const fragment = document.createDocumentFragment();
        const end = Math.min(headings.length, next + kBatch);
        for (; next < end; next += 1) {
          const li = document.createElement("li");
          const button = document.createElement("button");
          button.type = "button";
          button.tabIndex = -1;
          li.append(button);
          fill(li, headings[next]);
          fragment.append(li);
        }
        list.append(fragment);
        keepStop();
        adding = next < headings.length ? setTimeout(addSome, 0) : null;
      };
      addSome();
    },
    clear() {
      if (adding !== null) clearTimeout(adding);
      adding = null;
      shown = [];
      list.replaceChildren();
      nav.hidden = true;
    },
  };
}
