// @ts-check
// What the page shows when the document changed or went away elsewhere.
// Changed: both versions side by side, each under its heading; ours on the
// left, editable, theirs on the right, read-only. Deleted: only the choice,
// while the editor keeps showing (and taking) the user's text.
import { loadMergeView } from "./merge-view.js";
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

/**
 * @typedef {"ours" | "theirs" | "both" | "drop"} Pick ours: save the
 *   user's version; theirs: take the other one; both: the two texts, ours
 *   first; drop: leave a document deleted elsewhere deleted
 */

/**
 * @param {object} options
 * @param {HTMLElement} options.root the section holding the choice buttons (data-pick)
 * @param {HTMLElement} options.host where the two versions are shown
 * @param {HTMLElement} options.title the sentence that says what happened
 * @param {(which: Pick, text: string | null) => void} options.onPick text is
 *   the left-hand version as the user left it, null when none was shown
 */
export function createConflictView({ root, host, title, onPick }) {
  /** @type {import("@codemirror/merge").MergeView | null} */
  let merge = null;
  let shown = 0; // counts show() and close(), so a late module load shows nothing stale
  /** @param {Pick} which */
  const button = (which) => /** @type {HTMLButtonElement} */ (root.querySelector(`[data-pick=${which}]`));

  function close() {
    shown += 1;
    merge?.destroy();
    merge = null;
    host.replaceChildren();
    root.hidden = true;
  }

  for (const which of /** @type {Pick[]} */ (["ours", "theirs", "both", "drop"])) {
    button(which).addEventListener("click", () => {
      const text = merge ? merge.a.state.doc.toString() : null;
      close();
      onPick(which, text);
    });
  }

  /** @param {HTMLElement} editor @param {string} text */
  function headed(editor, text) {
    const heading = document.createElement("h3");
    heading.className = "conflict-heading";
    heading.textContent = text;
    editor.before(heading);
  }

  return Object.freeze({
    /** @param {{ deleted?: boolean, ours: string, theirs?: string }} details */
    async show(details) {
      close();
      const mine = shown;
      root.hidden = false;
      const deleted = Boolean(details.deleted);
      root.dataset.kind = deleted ? "deleted" : "changed";
      button("theirs").hidden = deleted;
      button("both").hidden = deleted;
      button("drop").hidden = !deleted;
      button("ours").textContent = deleted ? "Save it again" : "Save my version";
      title.textContent = deleted
        ? "Your text is still here: save it again under its name, or leave it deleted."
        : "This document was changed elsewhere, and the changes overlap yours. Edit your version on the left, take the other one, or keep both.";
      if (deleted) return; // the user may be typing: focus stays in the editor
      // The merge view is loaded the first time a conflict needs it.
      // Not reachable now: the choices still work, on the texts as they are.
      const loaded = await loadMergeView().catch(() => null);
      if (mine !== shown || !loaded) return;
      const { MergeView } = loaded;
      const label = (/** @type {string} */ name) => EditorView.contentAttributes.of({ "aria-label": name });
      merge = new MergeView({
        parent: host,
        a: { doc: details.ours, extensions: [EditorView.lineWrapping, label("Your version")] },
        b: {
          doc: details.theirs ?? "",
          extensions: [
            EditorView.lineWrapping,
            EditorState.readOnly.of(true),
            EditorView.editable.of(false),
            label("Version saved elsewhere"),
          ],
        },
        collapseUnchanged: { margin: 3, minSize: 6 },
      });
      headed(merge.a.dom, "Your version");
      headed(merge.b.dom, "Version saved elsewhere");
      button("ours").focus();
    },
    close,
    get open() {
      return !root.hidden;
    },
  });
}
