// @ts-check
// The list of documents with its filter and empty state.
import { hashFor } from "./settings.js";

export function matches(name, filter) {
  const words = filter.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const lower = name.toLowerCase();
  return words.every((w) => lower.includes(w));
}

export function createSidebar({ list, filter, message, onEmptyChange }) {
  let names = [];
  let current = null;

  function draw() {
    const shown = names.filter((n) => matches(n, filter.value));
    const items = shown.map((name) => {
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = hashFor(name);
      a.textContent = name;
      if (name === current) a.setAttribute("aria-current", "page");
      li.append(a);
      return li;
    });
    list.replaceChildren(...items);
    if (names.length > 0 && shown.length === 0) {
      message.textContent = `No document matches “${filter.value.trim()}”.`;
    } else if (message.dataset.kind !== "error") {
      message.textContent = "";
    }
  }

  filter.addEventListener("input", draw);
  filter.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && filter.value) {
      filter.value = "";
      draw();
      e.stopPropagation();
    } else if (e.key === "Enter") {
      list.querySelector("a")?.click();
    }
  });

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
      current = name;
      draw();
    },
    error(text) {
      message.dataset.kind = "error";
      message.textContent = text;
    },
  });
}
