// @ts-check
// One open document: the text last saved on the server, the text in the
// editor, and the queue that brings the server up to date. At most one save is
// in flight; edits made meanwhile are saved right after it. Every save names
// the version it started from (If-Match), so an edit made elsewhere is merged
// or shown, never overwritten.
import { describe } from "./api.js";
import { merge3 } from "./merge.js";

/**
 * @typedef {object} Conflict what the user must decide between
 * @property {boolean} [deleted] the document was deleted elsewhere (then only ours is set)
 * @property {string} [base] the text both versions started from
 * @property {string} ours the editor's text
 * @property {string} [theirs] the text saved elsewhere
 * @property {string | null} [etag] the tag of theirs
 * @property {number} [conflicts] how many hunks conflict
 *
 * @typedef {object} SessionOptions
 * @property {import("./api.js").Api} api
 * @property {string} name the document's name, exactly as the server lists it
 * @property {string} content the server's text
 * @property {string | null} [etag] the server's tag of content
 * @property {import("./journal.js").Journal | null} [journal]
 * @property {{ setTimeout: (fn: () => void, ms: number) => any, clearTimeout: (id: any) => void }} [timers]
 * @property {number} [debounceMs] how long typing may pause before a save
 * @property {(status: string, message: string) => void} [onStatus]
 * @property {(text: string) => void} [onText] the session replaced the text (a merge, a restore)
 * @property {(details: Conflict) => void} [onConflict]
 * @property {(text: string) => void} [onNotice]
 * @property {(saved: { name: string, etag: string | null, content: string }) => void} [onSaved]
 */

/**
 * @typedef {object} Session
 * @property {string} name
 * @property {string} status one of Status
 * @property {string} text the editor's text
 * @property {string} savedText what the server holds, as far as the session knows
 * @property {string | null} etag the tag of savedText
 * @property {Conflict | null} conflict
 * @property {boolean} dirty the server does not hold the editor's text
 * @property {(text: string) => void} edit
 * @property {() => Promise<void>} save
 * @property {() => Promise<boolean>} flush saves now; true when the server then holds the text
 * @property {(text: string) => Promise<void>} resolve the user's answer to a conflict
 * @property {(saved: { etag: string | null, content: string }) => void} remoteSaved another tab saved
 * @property {() => Promise<void>} check
 * @property {(entry: import("./journal.js").JournalEntry) => Promise<void>} restore
 * @property {() => Promise<void>} keep writes the journal now
 * @property {() => void} close
 */

export const Status = Object.freeze({
  saved: "Saved",
  saving: "Saving\u2026",
  unsaved: "Unsaved changes",
  offline: "Offline",
  conflict: "Conflict",
  failed: "Save failed",
});

const kRetryFirstMs = 1000;
const kRetryMaxMs = 10000;
const kJournalDelayMs = 300;

/**
 * @param {SessionOptions} options
 * @returns {Session}
 */
export function createSession({
  api,
  name,
  content,
  etag = null,
  journal = null,
  timers = globalThis,
  debounceMs = 1000,
  onStatus = () => {},
  onText = () => {},
  onConflict = () => {},
  onNotice = () => {},
  onSaved = () => {},
}) {
  let saved = content; // what the server holds, as far as we know
  let tag = etag;
  let current = content; // what the editor holds
  /** @type {string} */
  let status = Status.saved;
  /** @type {Conflict | null} */
  let conflict = null;
  /** @type {Promise<void> | null} */
  let running = null; // the save loop's promise while it runs
  /** @type {Promise<void> | null} */
  let queued = null; // the save that follows the running one
  let recheck = false;
  /** @type {any} */
  let saveTimer = null;
  /** @type {any} */
  let retryTimer = null;
  let retryDelay = kRetryFirstMs;
  /** @type {any} */
  let journalTimer = null;
  let closed = false;
  let createOnly = false; // the next save must not replace an existing document

  /** @param {string} next @param {string} [message] */
  function setStatus(next, message = "") {
    status = next;
    onStatus(next, message);
  }

  /** @param {any} timer @returns {null} */
  function clear(timer) {
    if (timer !== null) timers.clearTimeout(timer);
    return null;
  }

  function journalNow() {
    journalTimer = clear(journalTimer);
    if (!journal) return Promise.resolve();
    if (current === saved && !conflict) return journal.del(name).catch(() => {});
    return journal.put(name, { text: current, base: saved, etag: tag, time: Date.now() }).catch(() => {});
  }

  function journalSoon() {
    if (!journal || journalTimer !== null) return;
    journalTimer = timers.setTimeout(journalNow, kJournalDelayMs);
  }

  /** @param {number} delay */
  function retryLater(delay) {
    retryTimer = clear(retryTimer);
    if (closed) return;
    retryTimer = timers.setTimeout(() => {
      retryTimer = null;
      save();
    }, delay);
  }

  /** @param {string} text */
  function replaceText(text) {
    if (text === current) return;
    current = text;
    onText(text);
  }

  /** @param {Conflict} details */
  function enterConflict(details) {
    conflict = details;
    setStatus(Status.conflict, details.deleted ? "This document was deleted elsewhere." : "");
    journalNow();
    onConflict(details);
  }

  // The server holds a version we did not write: fold it into ours.
  /** @param {string} theirs @param {string | null} theirTag */
  function absorb(theirs, theirTag) {
    const merged = merge3(saved, current, theirs);
    if (!merged.clean) {
      enterConflict({ base: saved, ours: current, theirs, etag: theirTag, conflicts: merged.conflicts });
      return false;
    }
    const hadEdits = current !== saved;
    saved = theirs;
    tag = theirTag;
    replaceText(merged.text);
    if (hadEdits && merged.text !== theirs) onNotice("Merged with changes saved elsewhere.");
    else if (!hadEdits) onNotice("Reloaded: the document was changed elsewhere.");
    return true;
  }

  async function onPrecondition() {
    const r = await api.get(name);
    if (closed) return "stop";
    if (r.status === 404) {
      enterConflict({ deleted: true, ours: current });
      return "stop";
    }
    if (!r.ok) return failure(r);
    if (!absorb(r.data.content, r.etag)) return "stop";
    return "again";
  }

  /** @param {import("./api.js").AnyResult} r */
  function failure(r) {
    if (r.status === 0) {
      const where = journal?.lasting === false ? "in this tab only, until it closes" : "in this browser";
      setStatus(Status.offline, `Not saved: the server cannot be reached. Your edits are kept ${where}.`);
      journalNow();
      retryLater(retryDelay);
      retryDelay = Math.min(retryDelay * 2, kRetryMaxMs);
      return "stop";
    }
    setStatus(Status.failed, `Not saved. ${describe(r)}`);
    journalNow();
    retryLater(kRetryMaxMs);
    return "stop";
  }

  async function loop() {
    for (;;) {
      if (closed || conflict) return;
      if (current === saved && !createOnly) {
        setStatus(Status.saved);
        journalNow();
        return;
      }
      const text = current;
      setStatus(Status.saving);
      const options = createOnly ? { ifNoneMatch: "*" } : { ifMatch: tag ?? undefined };
      const r = await api.put(name, text, options);
      if (closed) return;
      if (r.ok) {
        saved = text;
        if (r.etag || api.conditional) tag = r.etag;
        createOnly = false;
        retryDelay = kRetryFirstMs;
        retryTimer = clear(retryTimer);
        onSaved({ name, etag: tag, content: text });
        continue;
      }
      if (r.status === 412) {
        createOnly = false;
        if ((await onPrecondition()) === "stop") return;
        continue;
      }
      failure(r);
      return;
    }
  }

  // A save asked for while the loop runs gets a loop that starts after it, so
  // it never returns the answer of a loop that had already read the text.
  /** @returns {Promise<void>} */
  function save() {
    saveTimer = clear(saveTimer);
    if (running) {
      queued ??= running.then(() => {
        queued = null;
        return save();
      });
      return queued;
    }
    running = loop().finally(() => {
      running = null;
      if (recheck && !closed) {
        recheck = false;
        check();
      }
    });
    return running;
  }

  async function check() {
    if (closed || conflict) return;
    if (running) {
      recheck = true;
      return;
    }
    const r = await api.get(name, { ifNoneMatch: tag ?? undefined });
    if (closed || conflict || running || r.status === 304) return;
    if (r.status === 404) {
      enterConflict({ deleted: true, ours: current });
      return;
    }
    if (!r.ok) return;
    if (r.data.content === saved && (!r.etag || r.etag === tag)) return;
    if (absorb(r.data.content, r.etag)) save();
  }

  return {
    get name() {
      return name;
    },
    get status() {
      return status;
    },
    get text() {
      return current;
    },
    get savedText() {
      return saved;
    },
    get etag() {
      return tag;
    },
    get conflict() {
      return conflict;
    },
    get dirty() {
      return current !== saved || conflict !== null;
    },

    /** @param {string} text */
    edit(text) {
      if (closed || text === current) return;
      current = text;
      journalSoon();
      if (conflict) return;
      if (status !== Status.saving) {
        if (status === Status.saved) setStatus(Status.unsaved);
      }
      saveTimer = clear(saveTimer);
      saveTimer = timers.setTimeout(save, debounceMs);
    },

    save,

    // Saves now and tells whether the server holds the editor's text.
    async flush() {
      await save();
      return current === saved && !conflict;
    },

    // The user's answer to a conflict: the text to keep, to be saved over the
    // version shown as theirs.
    /** @param {string} text */
    resolve(text) {
      if (!conflict) return save();
      if (conflict.deleted) {
        tag = null;
        createOnly = true;
      } else {
        saved = conflict.theirs;
        tag = conflict.etag;
      }
      conflict = null;
      replaceText(text);
      return save();
    },

    // Another tab saved this document.
    /** @param {{ etag: string | null, content: string }} saved */
    remoteSaved({ etag: theirTag, content: theirs }) {
      if (closed || conflict) return;
      if (running) {
        recheck = true;
        return;
      }
      if (theirTag && theirTag === tag) return;
      if (theirs === saved && !theirTag) return;
      if (absorb(theirs, theirTag ?? null)) save();
    },

    // The document may have changed on the server (the tab regained focus).
    check,

    // Edits kept in the browser from an earlier visit: replay them over the
    // version they were made on.
    /** @param {import("./journal.js").JournalEntry} entry */
    restore(entry) {
      const server = saved;
      const serverTag = tag;
      saved = entry.base;
      tag = entry.etag ?? null;
      current = entry.text;
      onText(entry.text);
      onNotice("Restored edits kept in this browser.");
      if (server !== entry.base && !api.conditional) {
        // Without conditional requests the server cannot refuse a stale save.
        if (!absorb(server, serverTag)) return Promise.resolve();
      }
      return save();
    },

    // Writes the journal now (the page is about to go away).
    keep() {
      return journalNow();
    },

    close() {
      closed = true;
      saveTimer = clear(saveTimer);
      retryTimer = clear(retryTimer);
      if (journalTimer !== null) journalNow();
    },
  };
}
