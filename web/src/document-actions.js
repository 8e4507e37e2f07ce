// @ts-check
// What the user does to a document as a whole: create, rename, delete,
// download.
import { describe } from "./api.js";
import { nameProblem, nameNote, fileNameFor } from "./names.js";
import { hashFor } from "./settings.js";
import { askName, confirmDelete } from "./dialogs.js";

/**
 * @param {object} options
 * @param {import("./elements.js").Elements} options.els
 * @param {import("./api.js").Api} options.api
 * @param {import("./journal.js").Journal} options.journal
 * @param {import("./messages.js").Tabs} options.tabs
 * @param {import("./workspace.js").Workspace} options.workspace
 * @param {{ names: string[] }} options.sidebar
 * @param {() => Promise<void>} options.refreshList
 * @param {() => boolean} [options.historyKept] whether the server keeps deleted documents
 */
export function createDocumentActions({
  els,
  api,
  journal,
  tabs,
  workspace,
  sidebar,
  refreshList,
  historyKept = () => false,
}) {
  /** @param {string} name */
  const check = (name) =>
    nameProblem(name) ?? (sidebar.names.includes(name) ? "A document with this name already exists." : null);
  const note = nameNote;

  // A document was created: every tab's list shows it, and this tab opens it.
  /** @param {string} name */
  async function showCreated(name) {
    tabs.listChanged();
    await refreshList();
    location.hash = hashFor(name);
    await workspace.open(name);
  }

  // A new document, its name typed in the dialog (initial, to begin with).
  function create(initial = "") {
    askName(els.newDialog, {
      initial,
      check,
      note,
      submit: async (name) => {
        const r = await api.create(name, "");
        if (!r.ok) return describe(r);
        await showCreated(name);
        return () => workspace.editor?.focus();
      },
    });
  }

  function rename() {
    const session = workspace.session;
    if (!session) return;
    const old = session.name;
    askName(els.renameDialog, {
      initial: old,
      check,
      note,
      submit: async (name) => {
        if (!(await session.flush())) return "Save the document first: it has changes the server does not hold.";
        const created = await api.create(name, session.text);
        if (!created.ok) return describe(created);
        const removed = await api.remove(old, { ifMatch: session.etag ?? undefined });
        workspace.closeSession();
        await showCreated(name);
        if (!removed.ok) {
          workspace.say(`Saved as “${name}”, but “${old}” could not be deleted. ${describe(removed)}`, "error");
        } else {
          workspace.say(`Renamed “${old}” to “${name}”.`);
        }
        return () => workspace.editor?.focus();
      },
    });
  }

  function remove() {
    const session = workspace.session;
    if (!session) return;
    const name = session.name;
    confirmDelete({
      dialog: els.deleteDialog,
      question: els.deleteQuestion,
      error: els.deleteError,
      text: historyKept()
        ? `Delete “${name}”? It can be restored from Recently deleted.`
        : `Delete “${name}”? This cannot be undone.`,
      submit: async () => {
        const r = await api.remove(name, { ifMatch: workspace.session?.etag ?? undefined });
        if (!r.ok && r.status !== 404) {
          if (r.status !== 412) return describe(r);
          workspace.session?.check();
          return "Not deleted: the document was changed elsewhere. Look at the new version first.";
        }
        return async () => {
          workspace.closeSession();
          await journal.del(name).catch(() => {});
          tabs.deleted(name);
          history.pushState(null, "", location.pathname + location.search);
          workspace.showNothing();
          await refreshList();
          els.openMessage.textContent = `Deleted “${name}”.`;
          els.filter.focus();
        };
      },
    });
  }

  function download() {
    const session = workspace.session;
    if (!session) return;
    const url = URL.createObjectURL(new Blob([session.text], { type: "text/markdown;charset=utf-8" }));
    const a = document.createElement("a");
    a.href = url;
    a.download = fileNameFor(session.name);
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }

  return Object.freeze({
    create: () => create(),
    // A link led to a document not there yet: offer to create it.
    offer: (/** @type {string} */ name) => create(name),
    rename,
    remove,
    download,
  });
}
