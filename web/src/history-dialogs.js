// @ts-check
// The history's dialogs: "History" lists the open document's earlier
// versions and shows the one chosen beside the current text, to be restored
// by an ordinary save; "Recently deleted" lists the documents deleted, each
// to be created again. Fetched the first time one of them opens
// (history-view.js), so they are not part of the first load.
import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { loadMergeView } from "./merge-view.js";
import { describe, historyOff } from "./api.js";
import { describeVersion, kNotKept } from "./history.js";
import { hashFor } from "./settings.js";

/**
 * @param {object} options
 * @param {import("./elements.js").Elements} options.els
 * @param {import("./api.js").Api} options.api
 * @param {import("./workspace.js").Workspace} options.workspace
 * @param {import("./messages.js").Tabs} options.tabs
 * @param {() => Promise<void>} options.refreshList
 */
export function createHistoryDialogs({ els, api, workspace, tabs, refreshList }) {
  /** @type {import("@codemirror/merge").MergeView | null} */
  let merge = null;

  /** @param {HTMLElement} where @param {string} text @param {string} [kind] */
  function say(where, text, kind = "info") {
    where.textContent = text;
    where.dataset.kind = kind;
  }

  function closeCompare() {
    merge?.destroy();
    merge = null;
    els.historyViews.replaceChildren();
    els.historyCompare.hidden = true;
    els.historyRestore.hidden = true;
  }

  /** @param {string} label */
  const readOnly = (label) => [
    EditorView.lineWrapping,
    EditorState.readOnly.of(true),
    EditorView.editable.of(false),
    EditorView.contentAttributes.of({ "aria-label": label }),
  ];

  /** @param {HTMLElement} editor @param {string} text */
  function headed(editor, text) {
    const heading = document.createElement("h3");
    heading.className = "conflict-heading";
    heading.textContent = text;
    editor.before(heading);
  }

  /**
   * @param {string} name
   * @param {import("./api.js").Version} version
   * @param {string} when
   * @param {HTMLButtonElement} button
   */
  async function choose(name, version, when, button) {
    for (const b of els.historyList.querySelectorAll("button")) b.setAttribute("aria-pressed", String(b === button));
    const [r, loaded] = await Promise.all([api.version(name, version.id), loadMergeView().catch(() => null)]);
    const session = workspace.session;
    if (!r.ok || !session || session.name !== name || !loaded) {
      const why = !r.ok ? describe(r) : !loaded ? "The server cannot be reached." : "The document was closed.";
      say(els.historyMessage, why, "error");
      return;
    }
    const { MergeView } = loaded;
    say(els.historyMessage, "");
    closeCompare();
    els.historyCompare.hidden = false;
    merge = new MergeView({
      parent: els.historyViews,
      a: { doc: session.text, extensions: readOnly("Current text") },
      b: { doc: r.data.content, extensions: readOnly(`Version of ${when}`) },
      collapseUnchanged: { margin: 3, minSize: 6 },
    });
    headed(merge.a.dom, "Current text");
    headed(merge.b.dom, `Version of ${when}`);
    els.historyRestore.hidden = false;
    const content = r.data.content;
    els.historyRestore.onclick = () => {
      const open = workspace.session;
      if (!open || open.name !== name || !workspace.editor) return;
      els.historyDialog.close();
      // An ordinary edit and save: the session sends If-Match, and a
      // refusal is a conflict like any other.
      workspace.editor.setText(content);
      void open.save();
      workspace.say(`Restored the version of ${when}. Undo (Ctrl+Z) takes it back.`);
    };
  }

  async function showHistory() {
    const session = workspace.session;
    if (!session) return;
    const name = session.name;
    closeCompare();
    els.historyList.replaceChildren();
    say(els.historyMessage, "Loading…");
    els.historyDialog.showModal();
    const r = await api.history(name);
    if (historyOff(r)) return say(els.historyMessage, kNotKept);
    if (!r.ok) return say(els.historyMessage, describe(r), "error");
    const versions = r.data.versions;
    if (versions.length === 0) return say(els.historyMessage, "No earlier versions of this document are kept yet.");
    say(els.historyMessage, "Choose a version to see it beside the current text.");
    const now = Date.now();
    els.historyList.replaceChildren(
      ...versions.map((v) => {
        const d = describeVersion(v, now);
        const li = document.createElement("li");
        const button = document.createElement("button");
        button.type = "button";
        button.setAttribute("aria-pressed", "false");
        button.textContent = `${d.when} · ${d.size} · ${d.age}`;
        button.addEventListener("click", () => choose(name, v, d.when, button));
        li.append(button);
        return li;
      }),
    );
  }

  /** @param {import("./api.js").Trashed} entry */
  async function restoreDeleted(entry) {
    const name = entry.name;
    const v = await api.version(name, entry.id);
    if (!v.ok) return say(els.trashMessage, describe(v), "error");
    // A page of another origin sends no If-None-Match: it looks first.
    if (!api.conditional && (await api.get(name)).ok) return refuseExisting(name);
    const r = await api.create(name, v.data.content, { exclusive: true });
    if (r.status === 412) return refuseExisting(name);
    if (!r.ok) return say(els.trashMessage, describe(r), "error");
    tabs.listChanged();
    await refreshList();
    els.trashDialog.close();
    location.hash = hashFor(name);
  }

  /** @param {string} name */
  function refuseExisting(name) {
    say(
      els.trashMessage,
      `A document named “${name}” exists again. Rename or delete it first to restore the deleted one.`,
      "error",
    );
  }

  async function showTrash() {
    els.trashList.replaceChildren();
    say(els.trashMessage, "Loading…");
    els.trashDialog.showModal();
    const r = await api.trash();
    if (historyOff(r)) return say(els.trashMessage, kNotKept);
    if (!r.ok) return say(els.trashMessage, describe(r), "error");
    const documents = r.data.documents;
    if (documents.length === 0) return say(els.trashMessage, "Nothing was deleted recently.");
    say(els.trashMessage, "");
    const now = Date.now();
    els.trashList.replaceChildren(
      ...documents.map((entry, i) => {
        const d = describeVersion(entry, now);
        const li = document.createElement("li");
        const title = document.createElement("span");
        title.className = "trash-name";
        title.id = `trash-name-${i}`;
        title.textContent = entry.name;
        const when = document.createElement("span");
        when.className = "trash-when";
        when.textContent = `deleted ${d.when} · ${d.size} · ${d.age}`;
        const button = document.createElement("button");
        button.type = "button";
        button.textContent = "Restore";
        button.setAttribute("aria-describedby", title.id);
        button.addEventListener("click", () => restoreDeleted(entry));
        li.append(title, when, button);
        return li;
      }),
    );
  }

  els.historyDialog.addEventListener("close", closeCompare);

  return Object.freeze({ showHistory, showTrash });
}
