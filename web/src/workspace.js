// @ts-check
// The open document: its session, the editor showing it, the preview
// following it, the conflict view, the save status, and opening and leaving
// documents (a slow answer never opens a stale document).
import { describe } from "./api.js";
import { createSession, Status } from "./session.js";
import { createEditor } from "./editor.js";
import { createConflictView } from "./conflict.js";
import { bothVersions } from "./merge.js";
import { createPreviewSchedule } from "./preview-schedule.js";

/**
 * @typedef {import("./api.js").Api} Api
 * @typedef {import("./session.js").Session} Session
 * @typedef {import("./journal.js").Journal} Journal
 * @typedef {import("./elements.js").Elements} Elements
 * @typedef {import("./messages.js").Tabs} Tabs
 * @typedef {ReturnType<typeof createEditor>} Editor
 */

// The words that need the user; the others (saved, or on the way) stay calm.
/** @type {ReadonlySet<string>} */
const kAlarming = new Set([Status.offline, Status.conflict, Status.failed]);

/**
 * @param {object} options
 * @param {Elements} options.els
 * @param {Api} options.api
 * @param {Journal} options.journal
 * @param {Tabs} options.tabs
 * @param {import("./preview-schedule.js").PreviewTarget} options.preview
 * @param {{ names: string[], setCurrent: (name: string | null) => void }} options.sidebar
 * @param {() => void} options.showKept
 * @param {() => Promise<void>} options.refreshList
 * @param {{ opened: (view: import("@codemirror/view").EditorView) => void, changed: () => void,
 *   selected: () => void, closed: () => void }} [options.aids] what follows the open document beside the editor
 */
export function createWorkspace({ els, api, journal, tabs, preview, sidebar, showKept, refreshList, aids }) {
  /** @type {Session | null} */
  let session = null;
  /** @type {Editor | null} */
  let editor = null;
  let ticket = 0; // counts opens so a slow answer cannot open a stale document
  /** @type {{ name: string, promise: Promise<void> } | null} */
  let openingNow = null;

  const schedule = createPreviewSchedule({
    preview,
    text: () => editor?.text ?? null,
    topLine: () => {
      if (!editor) return null;
      const view = editor.view;
      const block = view.lineBlockAtHeight(view.scrollDOM.scrollTop);
      return view.state.doc.lineAt(block.from).number - 1;
    },
    following: () => document.body.dataset.view === "split",
  });

  const conflictView = createConflictView({
    root: els.conflict,
    host: els.conflictViews,
    title: els.conflictTitle,
    onPick: (which, text) => {
      if (!session || !editor) return;
      if (which === "drop") return leaveDeleted();
      const details = session.conflict;
      els.panes.hidden = false;
      editor.setEditable(true);
      // Deleted elsewhere, the user's text is the editor's, edited meanwhile.
      const mine = text ?? session.text;
      const chosen = which === "theirs" ? details.theirs : which === "both" ? bothVersions(mine, details.theirs) : mine;
      session.resolve(chosen);
      editor.setText(chosen);
      editor.focus();
    },
  });

  /** @param {string} text @param {string} [kind] */
  function say(text, kind = "info") {
    els.docMessage.textContent = text;
    els.docMessage.dataset.kind = kind;
  }

  // The save state, and beside it why the text is not saved while it is not.
  /** @param {string} word @param {string} [message] */
  function showStatus(word, message) {
    els.status.textContent = word;
    els.status.dataset.state = kAlarming.has(word) ? "attention" : word === Status.saved ? "saved" : "pending";
    if (message) els.docProblem.textContent = message;
    else if (word === Status.saved) els.docProblem.textContent = "";
  }

  /** @param {boolean} visible */
  function showDocument(visible) {
    const none = sidebar.names.length === 0;
    els.doc.hidden = !visible;
    for (const b of [els.rename, els.download, els.delete]) b.disabled = !visible;
    els.nothingOpen.hidden = visible || none;
    els.empty.hidden = visible || !none;
    els.newButton.hidden = !visible && none;
  }

  // No document open: the page shows the list's placeholder, and no save
  // status (there is nothing to save).
  function showNothing() {
    showDocument(false);
    els.status.textContent = "";
    els.status.dataset.state = "none";
    sidebar.setCurrent(null);
    document.title = "Scribrel";
  }

  /** @param {string} text */
  function mountEditor(text) {
    if (editor) {
      editor.setText(text, { resetHistory: true });
      return editor;
    }
    const created = createEditor({
      parent: els.editorPane,
      text,
      onChange: (/** @type {import("@codemirror/view").ViewUpdate} */ update) => {
        session?.edit(created.text);
        schedule.changed(update.changes);
        aids?.changed();
      },
      onSelect: () => aids?.selected(),
      onSave: () => session?.save(),
    });
    created.view.scrollDOM.addEventListener("scroll", () => schedule.scrolled(), { passive: true });
    editor = created;
    return created;
  }

  function closeSession() {
    session?.close();
    session = null;
    aids?.closed();
    conflictView.close();
    els.panes.hidden = false;
  }

  /** @param {string} name @param {string} content @param {string | null} etag */
  function startSession(name, content, etag) {
    closeSession();
    const started = createSession({
      api,
      name,
      content,
      etag,
      journal,
      onStatus: showStatus,
      // The preview follows through the editor's change listener.
      onText: (/** @type {string} */ text) => {
        if (editor && editor.text !== text) editor.setText(text);
      },
      onNotice: (/** @type {string} */ text) => say(text),
      onConflict: (/** @type {any} */ details) => {
        // Deleted elsewhere, the text stays in the editor, to go on with.
        if (!details.deleted) {
          editor?.setEditable(false);
          els.panes.hidden = true;
        }
        conflictView.show(details);
      },
      onSaved: tabs.saved,
    });
    session = started;
    els.docTitle.textContent = name;
    document.title = `${name} – Scribrel`;
    say("");
    showStatus(Status.saved);
    mountEditor(content).setEditable(true);
    schedule.opened();
    if (editor) aids?.opened(editor.view);
    showDocument(true);
    sidebar.setCurrent(name);
    showKept();
    return started;
  }

  // The user lets a document deleted elsewhere go: nothing of it is kept.
  async function leaveDeleted() {
    const name = session?.name;
    if (name === undefined) return;
    closeSession();
    await journal.del(name).catch(() => {});
    history.pushState(null, "", location.pathname + location.search);
    showNothing();
    els.openMessage.textContent = `“${name}” stays deleted.`;
    showKept();
    await refreshList();
    els.filter.focus();
  }

  async function leave() {
    if (!session) return;
    if (session.dirty) await session.flush();
    closeSession();
  }

  /** @param {string} name */
  async function load(name) {
    const mine = ++ticket;
    await leave();
    const [r, entry] = await Promise.all([api.get(name), journal.get(name).catch(() => undefined)]);
    if (mine !== ticket) return;
    if (r.ok) {
      const s = startSession(name, r.data.content, r.etag);
      if (entry && entry.text !== r.data.content) s.restore(entry);
    } else if (entry && (r.status === 0 || r.status === 404)) {
      // Edits kept in the browser: go on editing offline, or offer to bring a
      // document deleted elsewhere back.
      startSession(name, entry.base, entry.etag).restore(entry);
    } else {
      showNothing();
      els.nothingOpen.hidden = false;
      els.openMessage.textContent = `Could not open “${name}”. ${describe(r)}`;
      // A link to a document not written yet: offer to write it.
      els.openCreate.hidden = r.status !== 404;
      els.openCreate.textContent = `Create “${name}”`;
      els.openCreate.dataset.name = name;
      return;
    }
    els.openMessage.textContent = "";
    els.openCreate.hidden = true;
  }

  // Opening the same document twice (a click and the hash change it causes)
  // waits for the one open under way.
  /** @param {string} name */
  function open(name) {
    if (session && session.name === name) return Promise.resolve();
    if (openingNow && openingNow.name === name) return openingNow.promise;
    const promise = load(name).finally(() => {
      if (openingNow?.promise === promise) openingNow = null;
    });
    openingNow = { name, promise };
    return promise;
  }

  return Object.freeze({
    // The preview brought up to the editor's text at once.
    flushPreview: () => schedule.flush(),
    get session() {
      return session;
    },
    get editor() {
      return editor;
    },
    open,
    leave,
    closeSession,
    showNothing,
    say,
    /** @param {string | null} name the document the URL names */
    async route(name) {
      if (name !== null) return open(name);
      await leave();
      showNothing();
    },
    /** @param {boolean} empty the list of documents is empty */
    listEmptied(empty) {
      els.empty.hidden = !(empty && !session);
      els.newButton.hidden = empty && !session;
      els.nothingOpen.hidden = empty || session !== null;
    },
  });
}

/** @typedef {ReturnType<typeof createWorkspace>} Workspace */
