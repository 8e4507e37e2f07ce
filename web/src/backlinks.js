// @ts-check
// The documents that link to the open one, found through the search route:
// one phrase search per link form, kept where a match line holds the link
// exactly as typed.
import { linkForms, linksTo, phraseFor } from "./search-terms.js";
import { searchDocuments } from "./search-api.js";

/**
 * The names of the documents other than name linking to it.
 * @param {object} options
 * @param {string} options.base
 * @param {string} options.name
 * @param {AbortSignal} [options.signal]
 * @param {typeof globalThis.fetch} [options.fetch]
 * @returns {Promise<string[]>}
 */
export async function findBacklinks({ base, name, signal, fetch }) {
  const answers = await Promise.all(
    linkForms(name).map((form) => searchDocuments({ base, query: phraseFor(form), signal, fetch })),
  );
  const names = new Set();
  for (const answer of answers) {
    for (const r of answer.results) {
      if (r.name !== name && r.matches.some((m) => linksTo(m.text, name))) names.add(r.name);
    }
  }
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/**
 * @param {object} options
 * @param {HTMLElement} options.root the region
 * @param {HTMLElement} options.list
 * @param {HTMLElement} options.message
 * @param {string} options.base
 * @param {(name: string) => void} options.onOpen
 * @param {typeof globalThis.fetch} [options.fetch]
 */
export function createBacklinks({ root, list, message, base, onOpen, fetch }) {
  /** @type {AbortController | null} */
  let running = null;

  /** @param {string | null} name the open document, or none */
  async function show(name) {
    running?.abort();
    running = null;
    list.replaceChildren();
    message.textContent = "";
    root.hidden = name === null;
    if (name === null) return;
    const controller = new AbortController();
    running = controller;
    try {
      const names = await findBacklinks({ base, name, signal: controller.signal, fetch });
      if (running !== controller) return;
      if (names.length === 0) message.textContent = "No document links here.";
      for (const n of names) {
        const item = document.createElement("li");
        const open = document.createElement("button");
        open.type = "button";
        open.textContent = n;
        open.addEventListener("click", () => onOpen(n));
        item.append(open);
        list.append(item);
      }
    } catch (e) {
      if (controller.signal.aborted || running !== controller) return;
      message.textContent = e instanceof Error ? `Backlinks unavailable: ${e.message}` : "Backlinks unavailable.";
    }
  }

  return Object.freeze({ show });
}
