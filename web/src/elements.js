// @ts-check
// The page's elements, looked up by id once, each checked to be the kind the
// code expects, so a renamed id fails at start-up instead of on first use.

/**
 * @template {typeof Element} T
 * @param {Document} doc
 * @param {string} id
 * @param {T} kind
 * @returns {InstanceType<T>}
 */
function pick(doc, id, kind) {
  const el = doc.getElementById(id);
  if (!(el instanceof kind)) throw new Error(`the page has no ${kind.name} #${id}`);
  return /** @type {InstanceType<T>} */ (el);
}

/** @param {Document} doc */
export function findElements(doc = document) {
  const el = (/** @type {string} */ id) => pick(doc, id, HTMLElement);
  const button = (/** @type {string} */ id) => pick(doc, id, HTMLButtonElement);
  const dialog = (/** @type {string} */ id) => pick(doc, id, HTMLDialogElement);
  return Object.freeze({
    status: el("status"),
    apiNote: el("api-note"),
    storageNote: el("storage-note"),
    theme: button("theme"),
    help: button("help-button"),
    docsToggle: button("docs-toggle"),
    sidebar: el("sidebar"),
    newButton: button("new"),
    filter: pick(doc, "filter", HTMLInputElement),
    docs: el("docs"),
    listMessage: el("list-message"),
    kept: el("kept"),
    outline: el("outline"),
    outlineList: el("outline-list"),
    outlineNone: el("outline-none"),
    counts: el("counts"),
    keptList: el("kept-list"),
    empty: el("empty"),
    emptyNew: button("empty-new"),
    nothingOpen: el("nothing-open"),
    openMessage: el("open-message"),
    openCreate: button("open-create"),
    doc: el("doc"),
    docTitle: el("doc-title"),
    rename: button("rename"),
    download: button("download"),
    delete: button("delete"),
    docProblem: el("doc-problem"),
    docMessage: el("doc-message"),
    conflict: el("conflict"),
    conflictTitle: el("conflict-title"),
    conflictViews: el("conflict-views"),
    panes: el("panes"),
    editorPane: el("editor-pane"),
    preview: el("preview"),
    newDialog: dialog("new-dialog"),
    renameDialog: dialog("rename-dialog"),
    deleteDialog: dialog("delete-dialog"),
    deleteQuestion: el("delete-question"),
    deleteError: el("delete-error"),
    helpDialog: dialog("help-dialog"),
    helpRows: el("help-rows"),
    historyButton: button("history"),
    historyDialog: dialog("history-dialog"),
    historyMessage: el("history-message"),
    historyList: el("history-list"),
    historyCompare: el("history-compare"),
    historyViews: el("history-views"),
    historyRestore: button("history-restore"),
    trashButton: button("trash-button"),
    trashDialog: dialog("trash-dialog"),
    trashMessage: el("trash-message"),
    trashList: el("trash-list"),
  });
}

/** @typedef {ReturnType<typeof findElements>} Elements */
