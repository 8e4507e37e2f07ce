// @ts-check
// The live preview: one element per section, re-rendered only where the text
// changed. On open the first sections render at once and the rest in idle
// slices, so a large document never blocks typing.
//
// Sections live in chunks of up to kChunk: the browser then lays out and
// checks for visibility a few hundred boxes per frame, not thousands, and a
// chunk is sanitised in one call rather than one call per section.
import { splitSections, rescan, changedRange } from "./sections.js";
import { referenceDefinitions } from "./markdown.js";
import { isHuge, pieces, repiece } from "./huge-text.js";

const kChunk = 96;
// The first chunk is small, so the top of the document is painted at once.
const kFirstChunk = 12;
const kFirstPaintBudgetMs = 40;
const kSliceBudgetMs = 12;

const idle =
  globalThis.requestIdleCallback?.bind(globalThis) ??
  ((fn) => setTimeout(() => fn({ didTimeout: false, timeRemaining: () => kSliceBudgetMs }), 1));
const cancelIdle = globalThis.cancelIdleCallback?.bind(globalThis) ?? clearTimeout;

// A section too long to render as markdown at typing speed, as its text
// (huge-text.js); built as nodes, so it needs no sanitising.
/** @param {string} text */
function plainSection(text) {
  const div = document.createElement("div");
  div.className = "section";
  const box = document.createElement("div");
  box.className = "huge-text";
  for (const piece of pieces(text)) {
    const part = document.createElement("div");
    part.textContent = piece;
    box.append(part);
  }
  div.append(box);
  return div;
}

// A huge section edited: only its pieces that changed get new text, so a
// keystroke lays out a piece or two rather than the whole megabyte again.
// False when the section is not shown as pieces (it is painted anew then).
// edit, when known: where in the section's old text the change lies (else
// the section is painted anew).
function patchHuge(s, text, edit) {
  const box = s.el?.firstElementChild;
  if (!edit || !box?.classList.contains("huge-text") || !isHuge(text)) return false;
  const before = s.pieces ?? pieces(s.text);
  if (box.children.length !== before.length) return false;
  const { from, to, added } = repiece(before, text, edit);
  const kept = Math.min(to, from + added.length);
  const anchor = box.children[to] ?? null;
  // A piece's element keeps its place (and the height the browser
  // remembers for it while out of view); only its text is new.
  for (let i = from; i < kept; i += 1) box.children[i].textContent = added[i - from];
  for (let i = to - 1; i >= kept; i -= 1) box.children[i].remove();
  for (let i = kept - from; i < added.length; i += 1) {
    const part = document.createElement("div");
    part.textContent = added[i];
    box.insertBefore(part, anchor);
  }
  s.pieces = [...before.slice(0, from), ...added, ...before.slice(to)];
  return true;
}

// toHtml: markdown to (untrusted) HTML; sanitize: HTML to a safe fragment.
export function createPreview({ root, toHtml, sanitize }) {
  let sections = []; // { start, line, text, el, chunk, pieces? }
  let chunks = []; // { el, items, painted }
  let definitions = "";
  let pending = null;
  let cursor = 0; // every chunk before it is painted

  // A huge section is a place held here, filled after sanitising.
  function wrap(s) {
    if (isHuge(s.text)) return "<div></div>";
    const source = definitions ? `${s.text}\n\n${definitions}\n` : s.text;
    return `<div class="section">${toHtml(source)}</div>`;
  }

  function paintChunk(chunk) {
    if (chunk.painted) return;
    const fragment = sanitize(chunk.items.map(wrap).join(""));
    const els = [...fragment.children];
    chunk.el.replaceChildren(fragment);
    chunk.el.classList.remove("pending");
    chunk.items.forEach((s, i) => {
      s.el = els[i];
      if (isHuge(s.text)) els[i].replaceWith((s.el = plainSection(s.text)));
    });
    chunk.painted = true;
    chunk.items = null;
  }

  function paintSection(s) {
    if (isHuge(s.text)) return plainSection(s.text);
    return sanitize(wrap(s)).firstElementChild;
  }

  function finished() {
    while (cursor < chunks.length && chunks[cursor].painted) cursor += 1;
    return cursor >= chunks.length;
  }

  function scheduleRest() {
    if (pending !== null || finished()) return;
    pending = idle((deadline) => {
      pending = null;
      const started = performance.now();
      while (!finished()) {
        paintChunk(chunks[cursor]);
        // A slice ends when the browser needs the thread back or its own
        // budget is spent, whichever comes first.
        if (deadline.timeRemaining() <= 1 || performance.now() - started > kSliceBudgetMs) break;
      }
      scheduleRest();
    });
  }

  function stop() {
    if (pending !== null) cancelIdle(pending);
    pending = null;
  }

  return Object.freeze({
    // A new document: lay out every chunk, paint the first ones now.
    show(text) {
      stop();
      definitions = referenceDefinitions(text);
      sections = splitSections(text).map((s) => ({ ...s, el: null, chunk: null }));
      chunks = [];
      for (let i = 0; i < sections.length; i = i === 0 ? Math.min(kFirstChunk, kChunk) : i + kChunk) {
        const el = document.createElement("div");
        el.className = "chunk pending";
        const end = i === 0 ? Math.min(kFirstChunk, kChunk) : i + kChunk;
        const chunk = { el, items: sections.slice(i, end), painted: false };
        for (const s of chunk.items) s.chunk = chunk;
        chunks.push(chunk);
      }
      cursor = 0;
      root.replaceChildren(...chunks.map((c) => c.el));
      const started = performance.now();
      while (!finished() && performance.now() - started < kFirstPaintBudgetMs) paintChunk(chunks[cursor]);
      scheduleRest();
    },

    // The text changed: replace only the sections that differ. change, when
    // known, is where: [fromA, toA) of the text shown before became
    // [fromA, toB) of this one.
    update(text, change = null) {
      // old[first, tail) became scanned; the sections from tail on only moved
      // (by delta characters, lineDelta lines), so they are not compared.
      const {
        first,
        sections: scanned,
        tail,
        delta,
        lineDelta,
      } = change
        ? rescan(sections, text, change)
        : { first: 0, sections: splitSections(text), tail: sections.length, delta: 0, lineDelta: 0 };
      const range = changedRange(sections.slice(first, tail), scanned);
      const from = first + range.from;
      const oldEnd = first + range.oldEnd;
      const fresh = scanned.slice(range.from, range.newEnd);
      // Definitions are lines holding "]:": only sections that held or hold
      // one can have changed them.
      const defines = (/** @type {{ text: string }} */ s) => s.text.includes("]:");
      if (
        (sections.slice(from, oldEnd).some(defines) || fresh.some(defines)) &&
        referenceDefinitions(text) !== definitions
      ) {
        this.show(text);
        return;
      }
      // Sections after the change keep their elements; only their place moved.
      const place = (/** @type {number} */ after) => {
        for (let i = after; i < sections.length; i += 1) {
          const s = sections[i];
          const k = i - first;
          if (k < scanned.length) {
            s.start = scanned[k].start;
            s.line = scanned[k].line;
          } else {
            s.start += delta;
            s.line += lineDelta;
          }
        }
      };
      // A change that left every section's text as it was (a letter typed
      // over the same letter, edits undone within a frame) moves nothing.
      if (oldEnd === from && fresh.length === 0) {
        place(from);
        return;
      }
      // The chunks the change touches are painted first, so every section in
      // them has its element.
      const firstChunk = sections[Math.max(0, from - 1)]?.chunk;
      const lastChunk = sections[Math.min(sections.length - 1, oldEnd)]?.chunk;
      if (firstChunk) {
        for (let i = chunks.indexOf(firstChunk); i <= chunks.indexOf(lastChunk); i += 1) paintChunk(chunks[i]);
      }
      // Inside one section that kept its start, the frame's change says
      // where in it the text changed.
      const start = sections[from]?.start;
      const edit =
        change && fresh[0]?.start === start
          ? {
              from: Math.max(0, change.fromA - start),
              to: Math.min(sections[from].text.length, change.toA - start),
              added: fresh[0].text.length - sections[from].text.length,
            }
          : undefined;
      if (oldEnd - from === 1 && fresh.length === 1 && patchHuge(sections[from], fresh[0].text, edit)) {
        Object.assign(sections[from], fresh[0]);
        place(from + 1);
        return;
      }
      const anchor = sections[oldEnd] ?? null;
      const home = anchor?.chunk ?? sections[from - 1]?.chunk ?? chunks.at(-1);
      const added = fresh.map((f) => {
        const s = { ...f, el: null, chunk: home };
        s.el = paintSection(s);
        return s;
      });
      for (let i = from; i < oldEnd; i += 1) sections[i].el.remove();
      if (home) {
        for (const s of added) home.el.insertBefore(s.el, anchor?.el ?? null);
      } else {
        // The preview was empty: start its first chunk.
        const el = document.createElement("div");
        el.className = "chunk";
        const chunk = { el, items: null, painted: true };
        chunks.push(chunk);
        root.append(el);
        for (const s of added) {
          s.chunk = chunk;
          el.append(s.el);
        }
      }
      sections.splice(from, oldEnd - from, ...added);
      place(from + added.length);
    },

    // Scrolls the pane so the section holding a line of the text is at its top.
    scrollToLine(line) {
      if (sections.length === 0) return;
      let lo = 0;
      let hi = sections.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (sections[mid].line <= line) lo = mid;
        else hi = mid - 1;
      }
      const s = sections[lo];
      // A chunk not painted yet is only an estimate of its height: painted
      // now, the section itself is where the pane goes.
      if (!s.el && s.chunk && !s.chunk.painted) paintChunk(s.chunk);
      const target = s.el ?? s.chunk?.el;
      if (!target) return;
      root.scrollTop += target.getBoundingClientRect().top - root.getBoundingClientRect().top;
    },

    // Paints again the painted sections whose text passes test (the
    // language their code needs has just loaded, say).
    repaint(test) {
      for (const s of sections) {
        if (!s.el || !test(s.text)) continue;
        const el = paintSection(s);
        s.el.replaceWith(el);
        s.el = el;
        s.pieces = null; // painted from its text again
      }
    },

    // The line of the text (0-based) where the section holding el starts, or
    // null when el is in no section.
    lineOf(el) {
      const sectionEl = el.closest(".section");
      const s = sectionEl ? sections.find((x) => x.el === sectionEl) : null;
      return s ? s.line : null;
    },

    // The element of the section holding a line of the text, when painted.
    sectionAt(line) {
      if (sections.length === 0) return null;
      let lo = 0;
      let hi = sections.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (sections[mid].line <= line) lo = mid;
        else hi = mid - 1;
      }
      return sections[lo].el;
    },

    // True once every section is painted.
    get done() {
      return finished();
    },

    clear() {
      stop();
      sections = [];
      chunks = [];
      cursor = 0;
      root.replaceChildren();
    },
  });
}
