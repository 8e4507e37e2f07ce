// @ts-check
// What follows the open document beside the editor: its outline, its word
// and character counts, and its headings' ids. They are worked out from the
// text a moment after typing stops, never on every keystroke.
import { EditorView } from "@codemirror/view";
import { extractOutline, slugify, uniqueIds } from "./outline.js";
import { countText, describeCounts } from "./counts.js";

const kPauseMs = 250;

/**
 * @param {object} options
 * @param {ReturnType<typeof import("./outline-view.js").createOutlineView>} options.outline
 * @param {HTMLElement} options.counts
 * @param {() => void} options.headingsPainted makes the preview's heading ids unique
 * @param {(line: number) => void} options.previewToLine
 * @param {() => boolean} options.editorShown
 */
export function createWritingAids({ outline, counts, headingsPainted, previewToLine, editorShown }) {
  /** @type {EditorView | null} */
  let view = null;
  /** @type {ReturnType<typeof setTimeout> | null} */
  let timer = null;
  /** @type {import("./outline.js").Heading[]} */
  let headings = [];
  let whole = { words: 0, characters: 0 };

  function showCounts() {
    if (!view) return;
    const ranges = view.state.selection.ranges.filter((r) => !r.empty);
    let selection = null;
    if (ranges.length > 0) {
      selection = { words: 0, characters: 0 };
      for (const r of ranges) {
        const c = countText(view.state.sliceDoc(r.from, r.to));
        selection.words += c.words;
        selection.characters += c.characters;
      }
    }
    counts.textContent = describeCounts(whole, selection);
  }

  // The work is done in steps, each a task of its own, so that a long text
  // never holds the page for all of it at once; a change of the text starts
  // again from the first step.
  /** @param {EditorView} at */
  function refresh(at) {
    const text = at.state.doc.toString();
    const found = extractOutline(text);
    step(() => {
      whole = countText(text);
      showCounts();
      step(() => {
        headings = found;
        outline.show(found);
        // Ids repeat only where two headings read the same.
        const slugs = found.map((h) => slugify(h.text));
        if (new Set(slugs).size !== slugs.length) step(headingsPainted);
        else timer = null;
      });
    });
  }

  /** @param {() => void} fn */
  function step(fn) {
    timer = setTimeout(() => {
      if (view) fn();
    }, 0);
  }

  // A long text waits a little longer: its outline and counts take a while.
  function soon() {
    if (timer !== null) clearTimeout(timer);
    const at = view;
    if (!at) return;
    timer = setTimeout(() => refresh(at), kPauseMs + (at.state.doc.length >> 12));
  }

  return {
    /** @param {EditorView} opened */
    opened(opened) {
      view = opened;
      soon();
    },
    changed() {
      soon();
    },
    selected() {
      showCounts();
    },
    closed() {
      view = null;
      if (timer !== null) clearTimeout(timer);
      timer = null;
      headings = [];
      outline.clear();
      counts.textContent = "";
    },
    // The line of the heading a #id link names, as the preview numbers ids.
    /** @param {string} id */
    headingLine(id) {
      const ids = uniqueIds(headings.map((h) => slugify(h.text)));
      const i = ids.indexOf(id);
      return i < 0 ? null : headings[i].line;
    },
    // Takes editor and preview to a line (0-based): the editor's cursor goes
    // to its start, and the line is at the top of both.
    /** @param {number} line */
    goToLine(line) {
      if (!view || line + 1 > view.state.doc.lines) return;
      const at = view.state.doc.line(line + 1).from;
      view.dispatch({ selection: { anchor: at }, effects: EditorView.scrollIntoView(at, { y: "start" }) });
      previewToLine(line);
      if (editorShown()) view.focus();
    },
  };
}
