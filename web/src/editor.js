// @ts-check
// The CodeMirror editor: markdown editing (markdownEditing.js), history,
// search, line wrapping. Its colours come from the page's CSS variables, so it follows
// the theme without being rebuilt.
import { EditorState, Compartment } from "@codemirror/state";
import {
  EditorView,
  keymap,
  drawSelection,
  highlightActiveLine,
  highlightSpecialChars,
  dropCursor,
  rectangularSelection,
  lineNumbers,
} from "@codemirror/view";
import { history, historyKeymap, defaultKeymap } from "@codemirror/commands";
import { lazySearch } from "./lazy-search.js";
import { wrapUnlessLong } from "./long-lines.js";
import { syntaxHighlighting, indentOnInput } from "@codemirror/language";
import { classHighlighter } from "@lezer/highlight";
import { markdownEditing, language } from "./markdownEditing.js";

const theme = EditorView.theme({
  "&": { height: "100%", color: "var(--fg)", backgroundColor: "var(--bg-editor)" },
  ".cm-scroller": { fontFamily: "var(--mono)", lineHeight: "1.55" },
  ".cm-content": { caretColor: "var(--fg)", padding: "12px 0" },
  ".cm-line": { padding: "0 16px" },
  ".cm-cursor, .cm-dropCursor": { borderLeftColor: "var(--fg)" },
  "&.cm-focused .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection": {
    backgroundColor: "var(--selection)",
  },
  ".cm-activeLine": { backgroundColor: "var(--active-line)" },
  ".cm-gutters": { backgroundColor: "var(--bg-editor)", color: "var(--muted)", border: "none" },
  ".cm-panels": { backgroundColor: "var(--bg-side)", color: "var(--fg)" },
  "&.cm-focused": { outline: "none" },
});

// Tab indents; Escape, then Tab moves focus out of the editor (CodeMirror's
// tab focus mode), so the keyboard is never trapped.
/**
 * @param {object} options
 * @param {HTMLElement} options.parent
 * @param {string} [options.text]
 * @param {(update: import("@codemirror/view").ViewUpdate) => void} [options.onChange] the text changed
 * @param {() => void} [options.onSave] the user asked for a save (Ctrl/Cmd+S)
 * @param {(update: import("@codemirror/view").ViewUpdate) => void} [options.onSelect] the selection moved
 */
export function createEditor({ parent, text = "", onChange = () => {}, onSave = () => {}, onSelect = () => {} }) {
  const editable = new Compartment();
  const saveKeys = keymap.of([
    {
      key: "Mod-s",
      preventDefault: true,
      run: () => {
        onSave();
        return true;
      },
    },
  ]);
  const listener = EditorView.updateListener.of((update) => {
    if (update.docChanged) onChange(update);
    if (update.selectionSet) onSelect(update);
  });
  const extensions = [
    saveKeys,
    lineNumbers(),
    highlightSpecialChars(),
    history(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    rectangularSelection(),
    highlightActiveLine(),
    lazySearch(),
    markdownEditing(),
    keymap.of([...defaultKeymap, ...historyKeymap]),
    syntaxHighlighting(classHighlighter),
    wrapUnlessLong(language),
    EditorView.contentAttributes.of({ "aria-label": "Editor" }),
    editable.of(EditorView.editable.of(true)),
    theme,
    listener,
  ];
  const view = new EditorView({ parent, state: EditorState.create({ doc: text, extensions }) });

  // The text as one string, made once for each version of the document
  // (the session and the preview both ask for it after a keystroke).
  let made = { doc: view.state.doc, text };

  return Object.freeze({
    view,
    get text() {
      const doc = view.state.doc;
      if (made.doc !== doc) made = { doc, text: doc.toString() };
      return made.text;
    },
    // Replaces the whole text as one undoable change, keeping the cursor where
    // it can stay.
    setText(next, { resetHistory = false } = {}) {
      if (!resetHistory && next === view.state.doc.toString()) return;
      if (resetHistory) {
        view.setState(EditorState.create({ doc: next, extensions }));
        return;
      }
      const head = Math.min(view.state.selection.main.head, next.length);
      view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: next }, selection: { anchor: head } });
    },
    setEditable(on) {
      // Reconfiguring costs a pass over every extension: not for nothing.
      if (view.state.facet(EditorView.editable) === on) return;
      view.dispatch({ effects: editable.reconfigure(EditorView.editable.of(on)) });
    },
    focus() {
      view.focus();
    },
    destroy() {
      view.destroy();
    },
  });
}
