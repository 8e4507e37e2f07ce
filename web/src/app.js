// @ts-check
// The page: builds each part and wires them together.
import { createApi } from "./api.js";
import { Status } from "./session.js";
import { createJournal } from "./journal.js";
import { browserStorage } from "./browser-storage.js";
import { createPreview } from "./preview.js";
import { createMarkdown } from "./markdown.js";
import { createSanitizer } from "./sanitize.js";
import { createSidebar } from "./sidebar.js";
import { initTheme } from "./theme.js";
import { apiBase, nameFromHash } from "./settings.js";
import { kShortcuts, actionFor } from "./shortcuts.js";
import { findElements } from "./elements.js";
import { createTabs } from "./messages.js";
import { createWorkspace } from "./workspace.js";
import { createLibrary } from "./library.js";
import { createDocumentActions } from "./document-actions.js";
import { createLayout } from "./layout.js";
import { createDrawer } from "./drawer.js";
import { showShortcuts, wireCloseButtons } from "./dialogs.js";
import { createCodeHighlighter } from "./codeHighlight.js";
import { createPreviewLinks } from "./preview-links.js";
import { createOutlineView } from "./outline-view.js";
import { createWritingAids } from "./writing-aids.js";
import { languageList, loadLanguageList } from "./code-languages.js";
import { wireSearch } from "./search-wiring.js";
import { createHistoryView } from "./history-view.js";

const els = findElements(document);
const { storage, lasting } = browserStorage();
// Where the page is refused storage it still edits, and says what is lost.
const storageRefused = () => {
  els.storageNote.hidden = false;
};
if (!lasting) storageRefused();
// Earlier versions remembered ?api=; nothing is taken from there any more.
storage.removeItem("scribrel.api");
const { base, sameOrigin, other } = apiBase(location);
if (other) {
  els.apiNote.textContent = `Documents from ${other}, not from this page’s server`;
  els.apiNote.hidden = false;
}
const api = createApi({ base, sameOrigin });
const journal = createJournal({ onRefused: storageRefused });
const tabs = createTabs();
const theme = initTheme(els.theme, storage);
// Up to this width the list is a drawer and one pane shows at a time.
const phone = matchMedia("(max-width: 600px)");
const layout = createLayout({
  body: document.body,
  buttons: document.querySelectorAll("button[data-view]"),
  storage,
  phone,
});
const exists = (/** @type {string} */ name) => sidebar.names.includes(name);
// A block's language loads when first seen; its blocks are painted again then.
const highlight = createCodeHighlighter({
  languages: languageList,
  loadLanguages: loadLanguageList,
  onLoaded: () => preview.repaint((/** @type {string} */ text) => text.includes("```") || text.includes("~~~")),
});
const preview = createPreview({
  root: els.preview,
  toHtml: createMarkdown({ highlight }),
  sanitize: createSanitizer({ exists }),
});

const sidebar = createSidebar({
  list: els.docs,
  filter: els.filter,
  message: els.listMessage,
  onEmptyChange: (/** @type {boolean} */ empty) => workspace.listEmptied(empty),
});
const drawer = createDrawer({
  button: els.docsToggle,
  panel: els.sidebar,
  narrow: phone,
  onOpen: () => {
    sidebar.showCurrent();
    sidebar.focus();
  },
});
const library = createLibrary({
  api,
  journal,
  // Links in the preview say again whether their document is there.
  sidebar: {
    setNames: (/** @type {string[]} */ names) => {
      sidebar.setNames(names);
      links.refresh();
    },
    error: (/** @type {string} */ text) => sidebar.error(text),
  },
  kept: els.kept,
  keptList: els.keptList,
  openName: () => workspace.session?.name ?? null,
});
const outline = createOutlineView({
  nav: els.outline,
  list: els.outlineList,
  none: els.outlineNone,
  onPick: (line) => {
    // On a phone the list (and the outline in it) makes way for the text.
    drawer.close();
    aids.goToLine(line);
  },
});
const aids = createWritingAids({
  outline,
  counts: els.counts,
  headingsPainted: () => links.uniqueHeadingIds(),
  previewToLine: (line) => preview.scrollToLine(line),
  editorShown: () => document.body.dataset.view !== "preview",
});
const workspace = createWorkspace({
  els,
  api,
  journal,
  tabs,
  preview,
  sidebar,
  showKept: library.showKept,
  refreshList: library.refresh,
  aids,
});
const history = createHistoryView({ els, api, workspace, tabs, refreshList: library.refresh });
void history.probe();
const documents = createDocumentActions({
  els,
  api,
  journal,
  tabs,
  workspace,
  sidebar,
  refreshList: library.refresh,
  historyKept: () => history.kept,
});
const links = createPreviewLinks({
  root: els.preview,
  preview,
  view: () => workspace.editor?.view ?? null,
  exists,
  offerNew: documents.offer,
  headingLine: (id) => aids.headingLine(id),
  scrollToLine: (line) => preview.scrollToLine(line),
  settle: () => workspace.flushPreview(),
});

const search = wireSearch({ base, workspace, preview });

const route = () =>
  workspace.route(nameFromHash(location.hash)).then(() => search.shown(workspace.session?.name ?? null));
const showHelp = () => showShortcuts(els.helpDialog, els.helpRows, kShortcuts);

/** @type {Record<string, () => unknown>} */
const actions = {
  save: () => workspace.session?.save(),
  new: documents.create,
  filter: () => {
    drawer.reveal();
    els.filter.focus();
  },
  editor: () => workspace.editor?.focus(),
  preview: () => els.preview.focus(),
  rename: documents.rename,
  download: documents.download,
  delete: documents.remove,
  "view-editor": () => layout.set("editor"),
  "view-split": () => layout.set("split"),
  "view-preview": () => layout.set("preview"),
  theme: () => theme.toggle(),
  help: showHelp,
  search: () => {
    drawer.reveal();
    search.open();
  },
};

els.newButton.addEventListener("click", documents.create);
els.emptyNew.addEventListener("click", documents.create);
els.rename.addEventListener("click", documents.rename);
els.download.addEventListener("click", documents.download);
els.delete.addEventListener("click", documents.remove);
els.help.addEventListener("click", showHelp);
els.openCreate.addEventListener("click", () => documents.offer(els.openCreate.dataset.name ?? ""));
wireCloseButtons(document);

document.addEventListener("keydown", (event) => {
  const action = actionFor(event);
  if (!action || (document.querySelector("dialog[open]") && action !== "save")) return;
  event.preventDefault();
  actions[action]();
});

window.addEventListener("hashchange", route);

tabs.listen({
  onList: library.refresh,
  onSaved: (name, saved) => {
    if (workspace.session?.name === name) workspace.session.remoteSaved(saved);
  },
  onDeleted: (name) => {
    library.refresh();
    if (workspace.session?.name === name) workspace.session.check();
  },
});

function regainFocus() {
  if (document.visibilityState !== "visible") return;
  workspace.session?.check();
  library.refresh();
}
window.addEventListener("focus", regainFocus);
document.addEventListener("visibilitychange", regainFocus);
window.addEventListener("online", () => workspace.session?.save());

window.addEventListener("beforeunload", (event) => {
  const session = workspace.session;
  if (!session || !session.dirty) return;
  session.keep();
  if (!session.conflict && session.status !== Status.offline) {
    api.put(session.name, session.text, { ifMatch: session.etag ?? undefined, keepalive: true });
  }
  event.preventDefault();
  event.returnValue = "";
});

library.refresh().then(route);
