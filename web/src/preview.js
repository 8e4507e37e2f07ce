// The live preview: one element per section, re-rendered only where the text
// changed. On open the sections in view render at once and the rest in idle
// slices, so a large document never blocks typing.
import { splitSections, changedRange } from "./sections.js";
import { referenceDefinitions } from "./markdown.js";

const kFirstPaintBudgetMs = 30;
const kSliceBudgetMs = 8;

const idle =
  globalThis.requestIdleCallback?.bind(globalThis) ??
  ((fn) => setTimeout(() => fn({ timeRemaining: () => kSliceBudgetMs }), 1));
const cancelIdle = globalThis.cancelIdleCallback?.bind(globalThis) ?? clearTimeout;

export function createPreview({ root, render }) {
  let sections = []; // { line, text, el, done }
  let definitions = "";
  let cache = new Map();
  let pending = null;
  let onDone = null;

  function html(text) {
    const key = definitions ? `${text}\u0000${definitions}` : text;
    let out = cache.get(key);
    if (out === undefined) {
      out = render(definitions ? `${text}\n\n${definitions}\n` : text);
      cache.set(key, out);
    }
    return out;
  }

  function paint(section) {
    section.el.innerHTML = html(section.text);
    section.el.classList.remove("pending");
    section.done = true;
  }

  function element(section) {
    const el = document.createElement("div");
    el.className = "section pending";
    el.dataset.line = String(section.line);
    return el;
  }

  function scheduleRest() {
    if (pending !== null) return;
    pending = idle((deadline) => {
      pending = null;
      const started = performance.now();
      for (const s of sections) {
        if (s.done) continue;
        if (deadline.timeRemaining() <= 1 && performance.now() - started > 1) {
          scheduleRest();
          return;
        }
        paint(s);
      }
      onDone?.();
    });
  }

  function trimCache() {
    if (cache.size < sections.length * 2 + 64) return;
    const keep = new Map();
    for (const s of sections) {
      const key = definitions ? `${s.text}\u0000${definitions}` : s.text;
      if (cache.has(key)) keep.set(key, cache.get(key));
    }
    cache = keep;
  }

  return {
    // A new document: lay out every section, paint the first ones now.
    show(text) {
      if (pending !== null) cancelIdle(pending);
      pending = null;
      cache = new Map();
      definitions = referenceDefinitions(text);
      sections = splitSections(text).map((s) => ({ ...s, el: null, done: false }));
      const fragment = document.createDocumentFragment();
      for (const s of sections) fragment.append((s.el = element(s)));
      root.replaceChildren(fragment);
      const started = performance.now();
      for (const s of sections) {
        paint(s);
        if (performance.now() - started > kFirstPaintBudgetMs) break;
      }
      scheduleRest();
    },

    // The text changed: replace only the sections that differ.
    update(text) {
      const defs = referenceDefinitions(text);
      if (defs !== definitions) {
        this.show(text);
        return;
      }
      const next = splitSections(text);
      const { from, oldEnd, newEnd } = changedRange(sections, next);
      const added = [];
      for (let i = from; i < newEnd; i += 1) {
        const s = { ...next[i], el: null, done: false };
        s.el = element(s);
        paint(s);
        added.push(s);
      }
      const anchor = sections[oldEnd]?.el ?? null;
      for (let i = from; i < oldEnd; i += 1) sections[i].el.remove();
      for (const s of added) root.insertBefore(s.el, anchor);
      sections.splice(from, oldEnd - from, ...added);
      // Sections after the change keep their elements; only their first line moved.
      for (let i = from + added.length; i < sections.length; i += 1) {
        if (sections[i].line !== next[i].line) {
          sections[i].line = next[i].line;
          sections[i].el.dataset.line = String(next[i].line);
        }
      }
      trimCache();
    },

    whenDone(fn) {
      onDone = fn;
      if (!sections.some((s) => !s.done)) fn();
    },

    clear() {
      if (pending !== null) cancelIdle(pending);
      pending = null;
      sections = [];
      root.replaceChildren();
    },
  };
}
