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
import { Language, LanguageSupport, ParseContext, syntaxTree } from "@codemirror/language";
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

/**
 * The list item whose marker starts a line (after spaces alone), or null.
 * @param {import("@codemirror/state").EditorState} state
 * @param {import("@codemirror/state").Line} line
 */
function itemOn(state, line) {
  const mark = syntaxTree(state).resolveInner(line.from + /^ */.exec(line.text)[0].length, 1);
  return mark.name === "ListMark" && /^ *$/.test(state.sliceDoc(line.from, mark.from)) ? mark : null;
}

/**
 * Where an item's text starts, as a column of its line: after its marker
 * and the spaces that follow (one, when there are none or more than four).
 * @param {import("@codemirror/state").EditorState} state
 * @param {import("@lezer/common").SyntaxNode} mark
 */
function contentColumn(state, mark) {
  const line = state.doc.lineAt(mark.from);
  const spaces = /^ */.exec(line.text.slice(mark.to - line.from))[0].length;
  return mark.to - line.from + (spaces >= 1 && spaces <= 4 ? spaces : 1);
}

// Tab on a list item nests it under the item before it: its marker moves to
// that item's text, which is what a sublist needs ("1. " takes three
// spaces, "10. " four). Shift+Tab moves it out to its parent's marker. An
// ordered item takes the number that follows where it lands (1 to start a
// sublist: no other number can start one right under an item's text). The
// other selected lines move as far. Elsewhere Tab indents by the unit.
/** @param {1 | -1} dir */
function indentItem(dir) {
  return (/** @type {EditorView} */ view) => {
    const { state } = view;
    const range = state.selection.main;
    const first = state.doc.lineAt(range.from);
    const mark = state.selection.ranges.length === 1 && !state.readOnly ? itemOn(state, first) : null;
    const item = mark?.parent;
    const other = dir > 0 ? item?.prevSibling : item?.parent?.parent;
    const otherMark = other?.name === "ListItem" ? other.getChild("ListMark") : null;
    if (!otherMark) return false;
    const at = mark.from - first.from;
    const to = dir > 0 ? contentColumn(state, otherMark) : otherMark.from - state.doc.lineAt(otherMark.from).from;
    if ((to - at) * dir <= 0) return false;
    /** @param {import("@lezer/common").SyntaxNode | null | undefined} m */
    const numberOf = (m) => parseInt(m ? state.sliceDoc(m.from, m.to) : "", 10);
    const digits = /^\d*/.exec(state.sliceDoc(mark.from, mark.to))[0];
    let number = "";
    if (digits && dir > 0) {
      const sublist = other.lastChild?.name === "OrderedList" ? other.lastChild : null;
      number = String((numberOf(sublist?.lastChild?.getChild("ListMark")) || 0) + 1);
    } else if (digits) {
      number = String(numberOf(otherMark) + 1 || digits);
    }
    const changes = [{ from: first.from, to: mark.from + digits.length, insert: " ".repeat(to) + number }];
    const last = state.doc.lineAt(Math.max(range.from, range.to - (range.empty ? 0 : 1))).number;
    for (let n = first.number + 1; n <= last; n += 1) {
      const line = state.doc.line(n);
      if (to > at) {
        if (line.length > 0) changes.push({ from: line.from, to: line.from, insert: " ".repeat(to - at) });
      } else {
        changes.push({
          from: line.from,
          to: line.from + Math.min(at - to, /^ */.exec(line.text)[0].length),
          insert: "",
        });
      }
    }
    view.dispatch({ changes, scrollIntoView: true, userEvent: dir > 0 ? "input.indent" : "delete.dedent" });
    return true;
  };
}

export function markdownEditing() {
  return [
    new LanguageSupport(language, [markupKeys, pasteURLAsLink]),
    formatKeys,
    keymap.of([{ key: "Tab", run: indentItem(1), shift: indentItem(-1) }, indentWithTab]),
  ];
}
