// @ts-check
// The list of documents with its filter and empty state.
import { hashFor } from "./settings.js";
import { rove } from "./roving.js";

export function matches(name, filter) {
  const words = filter.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const lower = name.toLowerCase();
  return words.every((w) => lower.includes(w));
}

// The list is one Tab stop: the item last focused (or the open document, or
// the first) takes Tab; the arrow keys, Home and End move along the list.
// Items are kept across redraws, so the focused one stays focused.
export function createSidebar({ list, filter, message, onEmptyChange }) {
  let names = [];
  let current = null;
  let stop = null; // the name of the item that takes Tab
  /** @type {Map<string, HTMLLIElement>} */
  const items = new Map();

  /** @param {string} name */
  function item(name) {
    let li = items.get(name);
    if (!li) {
      li = document.createElement("li");
      const a = document.createElement("a");
      a.href = hashFor(name);
      a.textContent = name;
      a.dataset.name = name;
      li.append(a);
      items.set(name, li);
    }
    return li;
  }

  const links = /** @type {() => HTMLAnchorElement[]} */ (rove(list, "a[data-name]"));

  function draw() {
    const shown = names.filter((n) => matches(n, filter.value));
    const wanted = new Set(shown);
    const known = new Set(names);
    const focusedAt = links().findIndex((a) => a === document.activeElement);
    let lostFocus = false;
    for (const [name, li] of items) {
      if (wanted.has(name)) continue;
      if (li.contains(document.activeElement)) lostFocus = true;
      li.remove();
      if (!known.has(name)) items.delete(name);
    }
    // Survivors keep their order, so only new items are inserted: the
    // focused item is never taken out of the page.
    let at = list.firstElementChild;
    for (const name of shown) {
      const li = item(name);
      if (li === at) at = li.nextElementSibling;
      else list.insertBefore(li, at);
    }
    for (const a of links()) {
      if (a.dataset.name === current) a.setAttribute("aria-current", "page");
      else a.removeAttribute("aria-current");
    }
    const all = links();
    const tabStop = all.find((a) => a.dataset.name === stop) ?? all.find((a) => a.dataset.name === current) ?? all[0];
    for (const a of all) a.tabIndex = a === tabStop ? 0 : -1;
    if (lostFocus) (all[Math.min(focusedAt, all.length - 1)] ?? filter).focus();
    if (names.length > 0 && shown.length === 0) {
      message.textContent = `No document matches “${filter.value.trim()}”.`;
    } else if (message.dataset.kind !== "error") {
      message.textContent = "";
    }
  }

  list.addEventListener("focusin", (e) => {
    const a = e.target instanceof HTMLAnchorElement ? e.target : null;
    if (a?.dataset.name) stop = a.dataset.name;
  });

  filter.addEventListener("input", draw);
  filter.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && filter.value) {
      filter.value = "";
      draw();
      e.stopPropagation();
    } else if (e.key === "Enter") {
      links()[0]?.click();
    } else if (e.key === "ArrowDown") {
      e.preventDefault();
      links()[0]?.focus();
    }
  });

  // The open document's item, scrolled into the list's view.
  function showCurrent() {
    list.querySelector("[aria-current]")?.scrollIntoView({ block: "nearest" });
  }

  return Object.freeze({
    get names() {
      return names;
    },
    setNames(next) {
      names = [...next].sort((a, b) => a.localeCompare(b));
      message.dataset.kind = "";
      message.textContent = "";
      draw();
      onEmptyChange(names.length === 0);
    },
    setCurrent(name) {
      const moved = name !== current;
      current = name;
      draw();
      if (moved) showCurrent();
    },
    showCurrent,
    // Focus on the list's Tab stop, or on the filter when the list is empty.
    focus() {
      (links().find((a) => a.tabIndex === 0) ?? filter).focus();
    },
    error(text) {
      message.dataset.kind = "error";
      message.textContent = text;
    },
  });
}
