// @ts-check
// A document with a line too long to lay out and parse again at typing speed
// (a megabyte on one line) is shown unwrapped and as plain text: wrapped, the
// browser would re-flow all of the line on every keystroke, and the markdown
// parser would read all of it again. Unwrapped, the editor draws only the part
// of such a line in view, and scrolls sideways. Other documents are wrapped
// and parsed as markdown.
import { Prec, StateField } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { language, StreamLanguage } from "@codemirror/language";

export const kLongLine = 20000;

/** @param {import("@codemirror/state").Text} doc */
function hasLongLine(doc) {
  if (doc.length <= kLongLine) return false;
  for (const iter = doc.iterLines(); !iter.next().done;) if (iter.value.length > kLongLine) return true;
  return false;
}

const longLines = StateField.define({
  create: (state) => hasLongLine(state.doc),
  update(value, tr) {
    if (!tr.docChanged) return value;
    if (value) return hasLongLine(tr.newDoc);
    let found = false;
    tr.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
      if (found) return;
      for (let pos = fromB; pos <= toB;) {
        const line = tr.newDoc.lineAt(pos);
        if (line.length > kLongLine) found = true;
        pos = line.to + 1;
      }
    });
    return found;
  },
});

// Each line one token, with no style.
const plainText = StreamLanguage.define({
  name: "text",
  token(stream) {
    stream.skipToEnd();
    return null;
  },
});

/** @param {import("@codemirror/language").Language} markdown the language of other documents */
export function wrapUnlessLong(markdown) {
  return [
    longLines,
    EditorView.contentAttributes.compute([longLines], (state) =>
      state.field(longLines) ? {} : { class: "cm-lineWrapping" },
    ),
    Prec.highest(language.compute([longLines], (state) => (state.field(longLines) ? plainText : markdown))),
  ];
}
