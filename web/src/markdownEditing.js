// @ts-check
// Markdown editing in CodeMirror: GFM with fenced code coloured by its
// language, lists, tasks and quotes continued on Enter and their markup taken
// away by Backspace, Tab / Shift+Tab to indent, and the formatting keys.
//
// This is what markdown() of @codemirror/lang-markdown gives, less its
// embedded HTML language, which would bring the HTML, CSS and JavaScript
// parsers into the first load. A fenced block's language is loaded the first
// time a document uses it.
import { EditorSelection, Prec } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { Language, LanguageSupport, ParseContext } from "@codemirror/language";
import { indentWithTab } from "@codemirror/commands";
import {
  markdownLanguage,
  insertNewlineContinueMarkupCommand,
  deleteMarkupBackward,
  pasteURLAsLink,
} from "@codemirror/lang-markdown";
import { parseCode } from "@lezer/markdown";
import { languageList, loadLanguageList } from "./code-languages.js";
import { languageFor } from "./codeHighlight.js";
import { toggleEmphasis, linkAround } from "./format.js";
import { plainHugeInline } from "./huge-text.js";

const kListRetryMs = 10000;

/** @param {string} info */
function codeParser(info) {
  const languages = languageList();
  // Until the list is there the block is skipped, and parsed again after.
  // (Not reachable now: the parse tries again in a while.)
  if (!languages) {
    return ParseContext.getSkippingParser(
      loadLanguageList().catch(() => new Promise((resolve) => setTimeout(resolve, kListRetryMs))),
    );
  }
  const language = languageFor(languages, info);
  if (!language) return null;
  return language.support ? language.support.language.parser : ParseContext.getSkippingParser(language.load());
}

export const language = new Language(
  markdownLanguage.data,
  /** @type {import("@lezer/markdown").MarkdownParser} */ (markdownLanguage.parser).configure([
    parseCode({ codeParser }),
    plainHugeInline,
  ]),
  [],
  "markdown",
);

// How far around a selection the formatting commands look for markup.
const kReach = 3;

/**
 * A command that applies one of format.js's edits to every selected range.
 * @param {(text: string, from: number, to: number) => import("./format.js").Edit} edit
 * @returns {(view: EditorView) => boolean}
 */
function formatting(edit) {
  return (view) => {
    if (!view.state.facet(EditorView.editable)) return false;
    const { doc } = view.state;
    const edits = view.state.changeByRange((range) => {
      const start = Math.max(0, range.from - kReach);
      const end = Math.min(doc.length, range.to + kReach);
      const result = edit(doc.sliceString(start, end), range.from - start, range.to - start);
      return {
        changes: result.changes.map((c) => ({ from: c.from + start, to: c.to + start, insert: c.insert })),
        range: EditorSelection.range(result.anchor + start, result.head + start),
      };
    });
    view.dispatch(view.state.update(edits, { scrollIntoView: true, userEvent: "input.format" }));
    return true;
  };
}

export const bold = formatting((text, from, to) => toggleEmphasis(text, from, to, "**"));
export const italic = formatting((text, from, to) => toggleEmphasis(text, from, to, "*"));
export const link = formatting(linkAround);

// Above the default keys, which give Mod-i to selecting the parent node.
const formatKeys = Prec.high(
  keymap.of([
    { key: "Mod-b", run: bold, preventDefault: true },
    { key: "Mod-i", run: italic, preventDefault: true },
    { key: "Mod-k", run: link, preventDefault: true },
  ]),
);

// The language alone, for markdown inside a fenced block (```md): the build
// hands this module to the language list in place of @codemirror/lang-markdown.
export function markdown() {
  return new LanguageSupport(language);
}

const continueMarkup = insertNewlineContinueMarkupCommand({ nonTightLists: false });
const kEmptyItem = /^(?:[-*+]|\d{1,9}[.)])[ \t]+(?:\[[ xX]\][ \t]*)?$/;

// Enter on an empty item of a list at the margin ends the list: the marker
// goes, and a blank line parts what follows from the list (text right under
// an item would continue it). Everything else is lang-markdown's: lists,
// tasks and quotes go on, a nested empty item moves out a level.
/** @param {EditorView} view */
function enter(view) {
  const { state } = view;
  const range = state.selection.main;
  if (state.selection.ranges.length === 1 && range.empty && state.facet(EditorView.editable)) {
    const line = state.doc.lineAt(range.head);
    if (range.head === line.to && kEmptyItem.test(line.text) && markdownLanguage.isActiveAt(state, range.head, -1)) {
      const above = line.number > 1 ? state.doc.line(line.number - 1).text : "";
      const insert = above.trim() === "" ? "" : "\n";
      view.dispatch({
        changes: { from: line.from, to: line.to, insert },
        selection: { anchor: line.from + insert.length },
        scrollIntoView: true,
        userEvent: "input",
      });
      return true;
    }
  }
  return continueMarkup(view);
}

// lang-markdown's keys, with Enter as above.
const markupKeys = Prec.high(
  keymap.of([
    { key: "Enter", run: enter },
    { key: "Backspace", run: deleteMarkupBackward },
  ]),
);

export function markdownEditing() {
  return [new LanguageSupport(language, [markupKeys, pasteURLAsLink]), formatKeys, keymap.of([indentWithTab])];
}
