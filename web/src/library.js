// @ts-check
// The documents the server holds (the sidebar's list) and those with edits
// only this browser holds (the server could not be reached, or the tab was
// closed first): each of those replays when opened.
import { describe } from "./api.js";
import { hashFor } from "./settings.js";

/**
 * @param {object} options
 * @param {import("./api.js").Api} options.api
 * @param {import("./journal.js").Journal} options.journal
 * @param {{ setNames: (names: string[]) => void, error: (text: string) => void }} options.sidebar
 * @param {HTMLElement} options.kept the section, hidden while it would be empty
 * @param {HTMLElement} options.keptList
 * @param {() => string | null} options.openName the open document's name
 */
export function createLibrary({ api, journal, sidebar, kept, keptList, openName }) {
  async function showKept() {
    const names = await journal.names().catch(() => []);
    const others = names.filter((n) => n !== openName()).sort((a, b) => a.localeCompare(b));
    keptList.replaceChildren(
      ...others.map((name) => {
        const li = document.createElement("li");
        const a = document.createElement("a");
        a.href = hashFor(name);
        a.textContent = name;
        li.append(a);
        return li;
      }),
    );
    kept.hidden = others.length === 0;
  }

  async function refresh() {
    showKept();
    const r = await api.list();
    if (!r.ok) {
      sidebar.error(`Could not load the documents. ${describe(r)}`);
      return;
    }
    sidebar.setNames(r.data);
  }

  return Object.freeze({ showKept, refresh });
}
