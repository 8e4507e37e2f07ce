// The page: wires the list, the editor, the preview, the dialogs and the
// open document's session together.
import DOMPurify from "dompurify";
import { createApi, describe } from "./api.js";
import { nameProblem, bareName, fileNameFor } from "./names.js";
import { createSession, Status } from "./session.js";
import { createJournal, memoryJournal } from "./journal.js";
import { createEditor } from "./editor.js";
import { createPreview } from "./preview.js";
import { createMarkdown } from "./markdown.js";
import { createSidebar } from "./sidebar.js";
import { createConflictView } from "./conflict.js";
import { initTheme } from "./theme.js";
import { apiBase, nameFromHash, hashFor } from "./settings.js";
import { kShortcuts, actionFor } from "./shortcuts.js";

const $ = (id) => document.getElementById(id);

const { base, sameOrigin } = apiBase(location, localStorage);
const api = createApi({ base, sameOrigin });
const journal = globalThis.indexedDB ? createJournal() : memoryJournal();
const channel = globalThis.BroadcastChannel ? new BroadcastChannel("scribrel") : null;

DOMPurify.addHook("afterSanitizeAttributes", (node) => {
  // Links in a document open outside the editor, and never with a handle on it.
  if (node.tagName === "A" && node.hasAttribute("href")) {
    node.setAttribute("target", "_blank");
    node.setAttribute("rel", "noopener noreferrer");
  }
});
// The sanitiser hands back nodes, so the HTML is parsed once, not twice.
const sanitize = (html) => DOMPurify.sanitize(html, { RETURN_DOM_FRAGMENT: true });

const statusEl = $("status");
const docMessage = $("doc-message");
const preview = createPreview({ root: $("preview"), toHtml: createMarkdown(), sanitize });
const theme = initTheme($("theme"));

let session = null;
let editor = null;
let opening = 0; // counts open requests so a slow answer cannot open a stale document
let previewTimer = null;

const docProblem = $("doc-problem");

function say(text, kind = "info") {
  docMessage.textContent = text;
  docMessage.dataset.kind = kind;
}

// The save state, and beside it why the text is not saved while it is not.
function showStatus(word, message) {
  statusEl.textContent = word;
  statusEl.dataset.state = word === Status.saving ? "saving" : word === Status.saved ? "saved" : "attention";
  if (message) docProblem.textContent = message;
  else if (word === Status.saved) docProblem.textContent = "";
}

// ---- the list -----------------------------------------------------------

const sidebar = createSidebar({
  list: $("docs"),
  filter: $("filter"),
  message: $("list-message"),
  onEmptyChange: (empty) => {
    $("empty").hidden = !(empty && !session);
    $("new").hidden = empty && !session;
    $("nothing-open").hidden = empty || session !== null;
  },
});

// Documents with edits only this browser holds (the server could not be
// reached, or the tab was closed first): each one replays when opened.
async function showKept() {
  const names = await journal.names().catch(() => []);
  const others = names.filter((n) => n !== session?.name).sort((a, b) => a.localeCompare(b));
  $("kept-list").replaceChildren(
    ...others.map((name) => {
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.href = hashFor(name);
      a.textContent = name;
      li.append(a);
      return li;
    }),
  );
  $("kept").hidden = others.length === 0;
}

async function refreshList() {
  showKept();
  const r = await api.list();
  if (!r.ok) {
    sidebar.error(`Could not load the documents. ${describe(r)}`);
    return;
  }
  sidebar.setNames(r.data);
}

// ---- the open document --------------------------------------------------

function mountEditor(text) {
  if (!editor) {
    editor = createEditor({
      parent: $("editor-pane"),
      text,
      onChange: (update) => {
        session?.edit(editor.text);
        schedulePreview(update.changes);
      },
      onSave: () => session?.save(),
    });
    editor.view.scrollDOM.addEventListener("scroll", followEditorScroll, { passive: true });
  } else {
    editor.setText(text, { resetHistory: true });
  }
}

// A document just opened: the editor is painted first, the preview right
// after that frame, from whatever the editor holds by then.
let previewPending = false;

function showPreviewSoon() {
  if (previewTimer !== null) cancelAnimationFrame(previewTimer);
  previewTimer = null;
  previewChanges = null;
  preview.clear();
  if (previewPending) return;
  previewPending = true;
  requestAnimationFrame(() =>
    setTimeout(() => {
      previewPending = false;
      previewChanges = null;
      if (editor) preview.show(editor.text);
    }, 0),
  );
}

// The preview follows once per frame, told where the text changed since it
// last followed (the frame's edits composed into one change).
let previewChanges = null;

// In split view the preview keeps up with the editor's scrolling (one way:
// scrolling the preview itself moves nothing else).
let syncTimer = null;

function followEditorScroll() {
  if (syncTimer !== null || document.body.dataset.view !== "split" || previewPending) return;
  syncTimer = requestAnimationFrame(() => {
    syncTimer = null;
    if (!editor) return;
    const view = editor.view;
    const block = view.lineBlockAtHeight(view.scrollDOM.scrollTop);
    preview.scrollToLine(view.state.doc.lineAt(block.from).number - 1);
  });
}

function schedulePreview(changes) {
  previewChanges = previewChanges ? previewChanges.compose(changes) : changes;
  if (previewTimer !== null) return;
  previewTimer = requestAnimationFrame(() => {
    previewTimer = null;
    const composed = previewChanges;
    previewChanges = null;
    if (!editor || !composed || previewPending) return;
    let span = null;
    composed.iterChangedRanges((fromA, toA, fromB, toB) => {
      span = span
        ? { fromA: Math.min(span.fromA, fromA), toA: Math.max(span.toA, toA), toB: Math.max(span.toB, toB) }
        : { fromA, toA, toB };
    });
    if (span) preview.update(editor.text, span);
  });
}

function showDocument(visible) {
  $("doc").hidden = !visible;
  for (const id of ["rename", "download", "delete"]) $(id).disabled = !visible;
  $("nothing-open").hidden = visible || sidebar.names.length === 0;
  $("empty").hidden = visible || sidebar.names.length !== 0;
  $("new").hidden = !visible && sidebar.names.length === 0;
}

function closeSession() {
  session?.close();
  session = null;
  conflictView.close();
  $("panes").hidden = false;
}

function startSession(name, content, etag) {
  closeSession();
  session = createSession({
    api,
    name,
    content,
    etag,
    journal,
    onStatus: showStatus,
    // The preview follows through the editor's change listener.
    onText: (text) => {
      if (editor && editor.text !== text) editor.setText(text);
    },
    onNotice: (text) => say(text),
    onConflict: (details) => {
      editor?.setEditable(false);
      $("panes").hidden = true;
      conflictView.show(details);
    },
    onSaved: ({ name: saved, etag: tag, content: text }) => {
      channel?.postMessage({ type: "saved", name: saved, etag: tag, content: text });
    },
  });
  $("doc-title").textContent = name;
  document.title = `${name} – Scribrel`;
  say("");
  showStatus(Status.saved);
  mountEditor(content);
  editor.setEditable(true);
  showPreviewSoon();
  showDocument(true);
  sidebar.setCurrent(name);
  showKept();
  return session;
}

async function leaveDocument() {
  if (!session) return;
  if (session.dirty) await session.flush();
  closeSession();
}

let openingNow = null; // { name, promise } of the open under way

// Opening the same document twice (a click and the hash change it causes)
// waits for the one open under way.
function openDocument(name) {
  if (session && session.name === name) return Promise.resolve();
  if (openingNow && openingNow.name === name) return openingNow.promise;
  const promise = loadDocument(name).finally(() => {
    if (openingNow?.promise === promise) openingNow = null;
  });
  openingNow = { name, promise };
  return promise;
}

async function loadDocument(name) {
  const ticket = ++opening;
  await leaveDocument();
  const [r, entry] = await Promise.all([api.get(name), journal.get(name).catch(() => undefined)]);
  if (ticket !== opening) return;
  if (r.ok) {
    const s = startSession(name, r.data.content, r.etag);
    if (entry && entry.text !== r.data.content) s.restore(entry);
  } else if (entry && (r.status === 0 || r.status === 404)) {
    // Edits kept in the browser: go on editing offline, or offer to bring a
    // document deleted elsewhere back.
    const s = startSession(name, entry.base, entry.etag);
    s.restore(entry);
  } else {
    showDocument(false);
    sidebar.setCurrent(null);
    document.title = "Scribrel";
    $("nothing-open").hidden = false;
    $("open-message").textContent = `Could not open “${name}”. ${describe(r)}`;
    return;
  }
  $("open-message").textContent = "";
}

function routeFromHash() {
  const name = nameFromHash(location.hash);
  if (name === null) {
    leaveDocument().then(() => {
      showDocument(false);
      sidebar.setCurrent(null);
      document.title = "Scribrel";
    });
    return;
  }
  openDocument(name);
}

const conflictView = createConflictView({
  root: $("conflict"),
  host: $("conflict-views"),
  title: $("conflict-title"),
  onPick: (which, text) => {
    if (!session) return;
    const details = session.conflict;
    $("panes").hidden = false;
    editor.setEditable(true);
    const chosen = which === "theirs" ? details.theirs : (text ?? details.ours);
    session.resolve(chosen);
    editor.setText(chosen);
    editor.focus();
  },
});

// ---- dialogs --------------------------------------------------------------

function askName(dialog, { initial = "", submit }) {
  const input = dialog.querySelector("input");
  const error = dialog.querySelector(".error");
  const form = dialog.querySelector("form");
  input.value = initial;
  error.textContent = "";
  input.removeAttribute("aria-invalid");
  form.onsubmit = async (e) => {
    e.preventDefault();
    const name = bareName(input.value.trim());
    const problem = nameProblem(name) ?? (sidebar.names.includes(name) ? "A document with this name already exists." : null);
    if (problem) {
      error.textContent = problem;
      input.setAttribute("aria-invalid", "true");
      input.focus();
      return;
    }
    const outcome = await submit(name);
    if (typeof outcome === "string") {
      error.textContent = outcome;
      input.setAttribute("aria-invalid", "true");
      input.focus();
      return;
    }
    dialog.close();
    // Closing gives focus back to the button that opened the dialog.
    outcome?.();
  };
  dialog.showModal();
  input.select();
}

function newDocument() {
  askName($("new-dialog"), {
    submit: async (name) => {
      const r = await api.create(name, "");
      if (!r.ok) return describe(r);
      channel?.postMessage({ type: "list" });
      await refreshList();
      location.hash = hashFor(name);
      await openDocument(name);
      return () => editor?.focus();
    },
  });
}

function renameDocument() {
  if (!session) return;
  const old = session.name;
  askName($("rename-dialog"), {
    initial: old,
    submit: async (name) => {
      if (!(await session.flush())) return "Save the document first: it has changes the server does not hold.";
      const text = session.text;
      const tag = session.etag;
      const created = await api.create(name, text);
      if (!created.ok) return describe(created);
      const removed = await api.remove(old, { ifMatch: tag ?? undefined });
      closeSession();
      channel?.postMessage({ type: "list" });
      await refreshList();
      location.hash = hashFor(name);
      await openDocument(name);
      if (!removed.ok) {
        say(`Saved as “${name}”, but “${old}” could not be deleted. ${describe(removed)}`, "error");
      } else {
        say(`Renamed “${old}” to “${name}”.`);
      }
      return () => editor?.focus();
    },
  });
}

function deleteDocument() {
  if (!session) return;
  const dialog = $("delete-dialog");
  const name = session.name;
  $("delete-question").textContent = `Delete “${name}”? This cannot be undone.`;
  $("delete-error").textContent = "";
  dialog.querySelector("form").onsubmit = async (e) => {
    e.preventDefault();
    const r = await api.remove(name, { ifMatch: session?.etag ?? undefined });
    if (!r.ok && r.status !== 404) {
      $("delete-error").textContent =
        r.status === 412 ? "Not deleted: the document was changed elsewhere. Look at the new version first." : describe(r);
      if (r.status === 412) session?.check();
      return;
    }
    dialog.close();
    closeSession();
    await journal.del(name).catch(() => {});
    channel?.postMessage({ type: "deleted", name });
    history.pushState(null, "", location.pathname + location.search);
    showDocument(false);
    await refreshList();
    sidebar.setCurrent(null);
    document.title = "Scribrel";
    $("open-message").textContent = `Deleted “${name}”.`;
    $("filter").focus();
  };
  dialog.showModal();
}

function downloadDocument() {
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

function setView(view) {
  document.body.dataset.view = view;
  for (const b of document.querySelectorAll("button[data-view]")) b.setAttribute("aria-pressed", String(b.dataset.view === view));
  localStorage.setItem("scribrel.view", view);
}

function showHelp() {
  const body = $("help-rows");
  body.replaceChildren(
    ...kShortcuts.map((s) => {
      const tr = document.createElement("tr");
      const keys = document.createElement("td");
      const kbd = document.createElement("kbd");
      kbd.textContent = s.keys;
      keys.append(kbd);
      const what = document.createElement("td");
      what.textContent = s.label;
      tr.append(keys, what);
      return tr;
    }),
  );
  $("help-dialog").showModal();
}

const actions = {
  save: () => session?.save(),
  new: newDocument,
  filter: () => $("filter").focus(),
  editor: () => editor?.focus(),
  preview: () => $("preview").focus(),
  rename: renameDocument,
  download: downloadDocument,
  delete: deleteDocument,
  "view-editor": () => setView("editor"),
  "view-split": () => setView("split"),
  "view-preview": () => setView("preview"),
  theme: () => theme.toggle(),
  help: showHelp,
};

// ---- wiring ---------------------------------------------------------------

$("new").addEventListener("click", newDocument);
$("empty-new").addEventListener("click", newDocument);
$("rename").addEventListener("click", renameDocument);
$("download").addEventListener("click", downloadDocument);
$("delete").addEventListener("click", deleteDocument);
$("help-button").addEventListener("click", showHelp);
for (const b of document.querySelectorAll("button[data-view]")) b.addEventListener("click", () => setView(b.dataset.view));
for (const b of document.querySelectorAll("dialog [data-close]")) b.addEventListener("click", () => b.closest("dialog").close());

document.addEventListener("keydown", (event) => {
  if (document.querySelector("dialog[open]") && actionFor(event) !== "save") return;
  const action = actionFor(event);
  if (!action) return;
  event.preventDefault();
  actions[action]();
});

window.addEventListener("hashchange", routeFromHash);

channel?.addEventListener("message", ({ data }) => {
  if (data.type === "list" || data.type === "deleted") refreshList();
  if (!session || data.name !== session.name) return;
  if (data.type === "saved") session.remoteSaved({ etag: data.etag, content: data.content });
  if (data.type === "deleted") session.check();
});

function regainFocus() {
  if (document.visibilityState !== "visible") return;
  session?.check();
  refreshList();
}
window.addEventListener("focus", regainFocus);
document.addEventListener("visibilitychange", regainFocus);
window.addEventListener("online", () => session?.save());

window.addEventListener("beforeunload", (event) => {
  if (!session || !session.dirty) return;
  session.keep();
  if (!session.conflict && session.status !== Status.offline) {
    api.put(session.name, session.text, { ifMatch: session.etag ?? undefined, keepalive: true });
  }
  event.preventDefault();
  event.returnValue = "";
});

setView(localStorage.getItem("scribrel.view") ?? "split");
refreshList().then(routeFromHash);
