// @ts-check
// Both versions side by side when a merge needs the user: theirs on the right,
// read-only; ours on the left, editable, and what gets saved.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { MergeView } from "@codemirror/merge";

export function createConflictView({ root, host, title, onPick }) {
  let merge = null;

  function close() {
    merge?.destroy();
    merge = null;
    host.replaceChildren();
    root.hidden = true;
  }

  root.querySelector("[data-pick=ours]").addEventListener("click", () => {
    const text = merge ? merge.a.state.doc.toString() : null;
    close();
    onPick("ours", text);
  });
  root.querySelector("[data-pick=theirs]").addEventListener("click", () => {
    const text = merge ? merge.b.state.doc.toString() : null;
    close();
    onPick("theirs", text);
  });

  return Object.freeze({
    show(details) {
      close();
      root.hidden = false;
      const both = !details.deleted;
      root.querySelector("[data-pick=theirs]").hidden = !both;
      root.querySelector("[data-pick=ours]").textContent = both ? "Save my version" : "Save it again";
      title.textContent = both
        ? "This document was changed elsewhere, and the changes overlap yours. Edit your version on the left, or take the other one."
        : "This document was deleted elsewhere. Save it again under its name, or leave it deleted.";
      if (both) {
        const label = (name) => EditorView.contentAttributes.of({ "aria-label": name });
        merge = new MergeView({
          parent: host,
          a: { doc: details.ours, extensions: [EditorView.lineWrapping, label("Your version")] },
          b: {
            doc: details.theirs,
            extensions: [
              EditorView.lineWrapping,
              EditorState.readOnly.of(true),
              EditorView.editable.of(false),
              label("Version saved elsewhere"),
            ],
          },
          collapseUnchanged: { margin: 3, minSize: 6 },
        });
      }
      root.querySelector("[data-pick=ours]").focus();
    },
    close,
    get open() {
      return !root.hidden;
    },
  });
}
