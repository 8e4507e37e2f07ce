// @ts-check
// What one tab of the editor tells the others in the same browser: the list
// changed, a document was saved (with its new text and tag), a document was
// deleted. Each message is defined here once, for sending and for reading.

export const kChannelName = "scribrel";

/**
 * @typedef {{ type: "list" }} ListMessage
 * @typedef {{ type: "saved", name: string, etag: string | null, content: string }} SavedMessage
 * @typedef {{ type: "deleted", name: string }} DeletedMessage
 * @typedef {ListMessage | SavedMessage | DeletedMessage} TabMessage
 */

/**
 * A message from another tab as this tab understands it, or null for one it
 * does not (another version of the editor may send more or other fields).
 * @param {unknown} data
 * @returns {TabMessage | null}
 */
export function readMessage(data) {
  if (!data || typeof data !== "object") return null;
  const m = /** @type {Record<string, unknown>} */ (data);
  if (m.type === "list") return { type: "list" };
  if (typeof m.name !== "string") return null;
  if (m.type === "deleted") return { type: "deleted", name: m.name };
  if (m.type === "saved" && typeof m.content === "string" && (typeof m.etag === "string" || m.etag === null)) {
    return { type: "saved", name: m.name, etag: /** @type {string | null} */ (m.etag), content: m.content };
  }
  return null;
}

/**
 * @typedef {object} TabHandlers
 * @property {() => void} onList the list of documents changed
 * @property {(name: string, saved: { etag: string | null, content: string }) => void} onSaved
 * @property {(name: string) => void} onDeleted
 */

/**
 * The other tabs: no-ops where the browser has no BroadcastChannel.
 * @param {{ Channel?: typeof BroadcastChannel }} [options]
 */
export function createTabs({ Channel = globalThis.BroadcastChannel } = {}) {
  const channel = Channel ? new Channel(kChannelName) : null;
  /** @param {TabMessage} message */
  const send = (message) => channel?.postMessage(message);
  return Object.freeze({
    listChanged: () => send({ type: "list" }),
    /** @param {{ name: string, etag: string | null, content: string }} saved */
    saved: ({ name, etag, content }) => send({ type: "saved", name, etag, content }),
    /** @param {string} name */
    deleted: (name) => send({ type: "deleted", name }),
    /** @param {TabHandlers} handlers */
    listen({ onList, onSaved, onDeleted }) {
      channel?.addEventListener("message", (event) => {
        const m = readMessage(event.data);
        if (!m) return;
        if (m.type === "list") onList();
        else if (m.type === "saved") onSaved(m.name, { etag: m.etag, content: m.content });
        else onDeleted(m.name);
      });
    },
    close: () => channel?.close(),
  });
}

/** @typedef {ReturnType<typeof createTabs>} Tabs */
