// @ts-check
// The history in the page: the buttons "History" (the open document's
// earlier versions) and "Recently deleted" (documents to create again), shown
// unless the server keeps no history. Their dialogs (history-dialogs.js) are
// fetched the first time one opens.
import { historyOff } from "./api.js";

/**
 * @param {object} options
 * @param {import("./elements.js").Elements} options.els
 * @param {import("./api.js").Api} options.api
 * @param {import("./workspace.js").Workspace} options.workspace
 * @param {import("./messages.js").Tabs} options.tabs
 * @param {() => Promise<void>} options.refreshList
 */
export function createHistoryView(options) {
  const { els, api } = options;
  /** @type {Promise<ReturnType<typeof import("./history-dialogs.js").createHistoryDialogs>> | null} */
  let loading = null;

  // A failed fetch (the server away) is tried again next time; meanwhile
  // the dialog says why it is empty.
  /** @param {HTMLDialogElement} dialog @param {HTMLElement} message */
  function dialogs(dialog, message) {
    loading ??= import("./history-dialogs.js").then((m) => m.createHistoryDialogs(options));
    return loading.catch(() => {
      loading = null;
      message.textContent = "The server cannot be reached.";
      message.dataset.kind = "error";
      if (!dialog.open) dialog.showModal();
      return null;
    });
  }

  async function showHistory() {
    if (!options.workspace.session) return;
    (await dialogs(els.historyDialog, els.historyMessage))?.showHistory();
  }

  async function showTrash() {
    (await dialogs(els.trashDialog, els.trashMessage))?.showTrash();
  }

  els.historyButton.addEventListener("click", showHistory);
  els.trashButton.addEventListener("click", showTrash);

  let kept = false;

  return Object.freeze({
    // Shows the two buttons unless the server says it keeps no history.
    async probe() {
      const r = await api.trash();
      const off = historyOff(r);
      kept = r.ok;
      els.historyButton.hidden = off;
      els.trashButton.hidden = off;
    },
    // Whether the server answered that it keeps deleted documents.
    get kept() {
      return kept;
    },
    showHistory,
    showTrash,
  });
}
