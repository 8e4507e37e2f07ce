// @ts-check
// What a click in the preview does: a link to another document opens it (one
// to a missing document offers to create it), a link to a heading scrolls
// there, and a ticked task box ticks the task in the text, as typing would.
import { EditorView } from "@codemirror/view";
import { toggleTask } from "./tasks.js";
import { showMissing } from "./sanitize.js";
import { uniqueIds } from "./outline.js";
import { kHeadingIdPrefix } from "./markdown.js";

/**
 * @typedef {object} PreviewLookup
 * @property {(el: Element) => number | null} lineOf
 * @property {(line: number) => Element | null} sectionAt
 */

/**
 * @param {object} options
 * @param {HTMLElement} options.root the preview pane
 * @param {PreviewLookup} options.preview
 * @param {() => EditorView | null} options.view the open document's editor
 * @param {(name: string) => boolean} options.exists whether a document of that name is there
 * @param {(name: string) => void} options.offerNew asks whether to create a document of that name
 * @param {(id: string) => number | null} options.headingLine the line of the heading with that id, from the text
 * @param {(line: number) => void} options.scrollToLine scrolls the preview to a line of the text
 * @param {() => void} options.settle brings the preview up to the editor's text
 */
export function createPreviewLinks({ root, preview, view, exists, offerNew, headingLine, scrollToLine, settle }) {
  // Ids that repeat in the document get "-1", "-2": the preview renders its
  // sections alone, so this is done over the whole pane.
  function uniqueHeadingIds() {
    const headings = /** @type {HTMLElement[]} */ ([...root.querySelectorAll("[data-slug]")]);
    const ids = uniqueIds(headings.map((h) => h.dataset.slug ?? ""));
    headings.forEach((h, i) => {
      const id = kHeadingIdPrefix + ids[i];
      if (h.id !== id) h.id = id;
    });
  }

  /** @param {string} id */
  function scrollToHeading(id) {
    uniqueHeadingIds();
    const el = root.querySelector(`#${CSS.escape(kHeadingIdPrefix + id)}`) ?? root.querySelector(`#${CSS.escape(id)}`);
    if (el) {
      root.scrollTop += el.getBoundingClientRect().top - root.getBoundingClientRect().top;
      return;
    }
    // Not painted yet: the text knows where it is.
    const line = headingLine(id);
    if (line !== null) scrollToLine(line);
  }

  root.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const a = /** @type {HTMLAnchorElement | null} */ (/** @type {Element} */ (event.target).closest?.("a[href]"));
    if (!a || !root.contains(a)) return;
    if (a.dataset.heading !== undefined) {
      event.preventDefault();
      scrollToHeading(a.dataset.heading);
    } else if (a.dataset.doc !== undefined && !exists(a.dataset.doc)) {
      event.preventDefault();
      offerNew(a.dataset.doc);
    }
  });

  root.addEventListener("change", (event) => {
    const box = /** @type {HTMLInputElement} */ (event.target);
    if (!(box instanceof HTMLInputElement) || !box.classList.contains("task")) return;
    const editor = view();
    // Typing just before may not be in the preview yet: the box's line is
    // read once it is.
    settle();
    const start = box.isConnected ? preview.lineOf(box) : null;
    const rel = Number(box.dataset.taskLine);
    if (!editor || start === null || !Number.isInteger(rel) || !editor.state.facet(EditorView.editable)) {
      box.checked = !box.checked;
      return;
    }
    const number = start + rel + 1;
    if (number > editor.state.doc.lines) return;
    const line = editor.state.doc.line(number);
    const change = toggleTask(line.text, 0, box.checked);
    if (!change) {
      box.checked = !box.checked;
      return;
    }
    const focused = document.activeElement === box;
    editor.dispatch({
      changes: { from: line.from + change.from, to: line.from + change.to, insert: change.insert },
      userEvent: "input.task",
    });
    // The section is painted again: a keyboard user keeps their place on the box.
    settle();
    if (focused) refocus(start + rel, rel, 10);
  });

  /** @param {number} line @param {number} rel @param {number} tries */
  function refocus(line, rel, tries) {
    const box = preview.sectionAt(line)?.querySelector(`input.task[data-task-line="${rel}"]`);
    if (box instanceof HTMLInputElement && box.isConnected) box.focus();
    else if (tries > 0) requestAnimationFrame(() => refocus(line, rel, tries - 1));
  }

  return {
    uniqueHeadingIds,
    scrollToHeading,
    // The list of documents changed: links say again whether theirs is there.
    refresh() {
      for (const a of /** @type {NodeListOf<HTMLAnchorElement>} */ (root.querySelectorAll("a[data-doc]"))) {
        showMissing(a, !exists(a.dataset.doc ?? ""));
      }
    },
  };
}
