// @ts-check
// The editor's search (the find panel, find next and previous, go to line,
// selecting the next occurrence, and marking the other occurrences of the
// selected text), fetched once the page is idle after the editor appeared and
// installed the first time it is asked for: by one of its keys, or by a first
// selection. A key pressed before it arrived loads it and then acts.
import { Compartment } from "@codemirror/state";
import { EditorView, ViewPlugin, keymap } from "@codemirror/view";

/** @typedef {typeof import("@codemirror/search")} SearchModule */

/** @type {Promise<SearchModule> | null} */
let loading = null;
// A failed fetch (the server away) is tried again next time.
const load = () =>
  (loading ??= import("@codemirror/search").catch((err) => {
    loading = null;
    throw err;
  }));

/** @typedef {"openSearchPanel" | "findNext" | "findPrevious" | "selectSelectionMatches" | "gotoLine" | "selectNextOccurrence"} Command */

/** @type {ReadonlyArray<{ key: string, run: Command, shift?: Command }>} */
const kKeys = [
  { key: "Mod-f", run: "openSearchPanel" },
  { key: "F3", run: "findNext", shift: "findPrevious" },
  { key: "Mod-g", run: "findNext", shift: "findPrevious" },
  { key: "Mod-Shift-l", run: "selectSelectionMatches" },
  { key: "Mod-Alt-g", run: "gotoLine" },
  { key: "Mod-d", run: "selectNextOccurrence" },
];

export function lazySearch() {
  const slot = new Compartment();
  // Per state: a new document's state starts without it again.
  /** @param {import("@codemirror/state").EditorState} state */
  const installed = (state) => {
    const content = slot.get(state);
    return Array.isArray(content) ? content.length > 0 : Boolean(content);
  };

  /** @param {EditorView} view */
  async function install(view) {
    const s = await load();
    if (installed(view.state)) return s;
    view.dispatch({
      effects: slot.reconfigure([s.search({ top: true }), s.highlightSelectionMatches(), keymap.of(s.searchKeymap)]),
    });
    return s;
  }

  /** @param {Command} command */
  const later = (command) => (/** @type {EditorView} */ view) => {
    if (installed(view.state)) return false; // the search's own keys answer
    install(view).then(
      (s) => s[command](view),
      () => {}, // not reachable now: the next key tries again
    );
    return true;
  };

  return [
    slot.of([]),
    keymap.of(
      kKeys.map(({ key, run, shift }) => ({
        key,
        run: later(run),
        shift: shift ? later(shift) : undefined,
        preventDefault: true,
        scope: "editor search-panel",
      })),
    ),
    ViewPlugin.define(() => {
      const idle = globalThis.requestIdleCallback ?? ((/** @type {() => void} */ fn) => setTimeout(fn, 1000));
      idle(() => void load().catch(() => {}));
      return {};
    }),
    EditorView.updateListener.of((update) => {
      if (!installed(update.state) && update.selectionSet && !update.state.selection.main.empty) {
        install(update.view).catch(() => {});
      }
    }),
  ];
}
