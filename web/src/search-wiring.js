// @ts-check
// Search and backlinks on the page: finds their elements, builds both, and
// opens a chosen result with its first match selected and in view in the
// editor and the preview.
import { EditorView } from "@codemirror/view";
import { createBacklinks } from "./backlinks.js";
import * as words from "./search-terms.js";
import { searchDocuments } from "./search-api.js";
import { hashFor } from "./settings.js";

/**
 * @param {string} id
 * @returns {HTMLElement}
 */
function byId(id) {
  const el = document.getElementById(id);
  if (!(el instanceof HTMLElement)) throw new Error(`the page has no #${id}`);
  return el;
}

/**
 * @param {object} options
 * @param {string} options.base the API's origin
 * @param {import("./workspace.js").Workspace} options.workspace
 * @param {{ scrollToLine: (line: number) => void }} options.preview
 */
export function wireSearch({ base, workspace, preview }) {
  const button = byId("search-button");
  const input = /** @type {HTMLInputElement} */ (byId("search"));

  /**
   * Opens name; with a match, selects its first term on its line.
   * @param {string} name
   * @param {{ line: number, text: string } | null} match
   * @param {string[]} terms
   */
  async function openAt(name, match, terms) {
    location.hash = hashFor(name);
    await workspace.open(name);
    const editor = workspace.editor;
    if (!editor || workspace.session?.name !== name) return;
    editor.focus();
    if (!match) return;
    const doc = editor.view.state.doc;
    if (match.line > doc.lines) return;
    const line = doc.line(match.line);
    const [start, end] = words.markRanges(line.text, terms)[0] ?? [0, 0];
    editor.view.dispatch({
      selection: { anchor: line.from + start, head: line.from + end },
      effects: EditorView.scrollIntoView(line.from + start, { y: "center" }),
    });
    // The preview paints its sections a little after the text arrives.
    const follow = () => preview.scrollToLine(match.line - 1);
    requestAnimationFrame(() => requestAnimationFrame(follow));
    setTimeout(follow, 300);
  }

  const panel = byId("search-panel");
  const message = byId("search-message");
  /** @type {Promise<ReturnType<typeof import("./search-panel.js").createSearchPanel>> | null} */
  let loading = null;

  // The searchbox shows and takes the keys at once; what searches and lists
  // the results is fetched the first time, and searches for what was typed
  // meanwhile. A failed fetch (the server away) is tried again next time.
  function open() {
    panel.hidden = false;
    input.focus();
    input.select();
    loading ??= import("./search-panel.js").then((m) => {
      const created = m.createSearchPanel({
        panel,
        input,
        list: byId("search-results"),
        message,
        search: (query, signal) => searchDocuments({ base, query, signal }),
        words,
        onOpen: openAt,
      });
      if (input.value) void created.run();
      return created;
    });
    loading.catch(() => {
      loading = null;
      message.textContent = "The server cannot be reached.";
      message.dataset.kind = "error";
    });
  }

  const backlinks = createBacklinks({
    root: byId("backlinks"),
    list: byId("backlinks-list"),
    message: byId("backlinks-message"),
    base,
    onOpen: (name) => openAt(name, null, []),
  });
  button.addEventListener("click", open);

  return Object.freeze({
    open,
    /** @param {string | null} name the document now open */
    shown: (name) => backlinks.show(name),
  });
}
