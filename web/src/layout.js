// @ts-check
// The layout: editor only, editor and preview side by side, or preview only,
// remembered in the browser.
const kKey = "scribrel.view";
export const kLayouts = ["editor", "split", "preview"];

/**
 * @param {object} options
 * @param {HTMLElement} options.body whose data-view the style sheet follows
 * @param {Iterable<HTMLElement>} options.buttons the buttons with a data-view
 * @param {Pick<Storage, "getItem" | "setItem">} options.storage
 * @param {MediaQueryList} [options.phone] matches where there is no split
 *   view: side by side shows the editor, and its button says so
 */
export function createLayout({ body, buttons, storage, phone }) {
  const all = [...buttons];
  function press() {
    const view = body.dataset.view;
    const shown = phone?.matches && view === "split" ? "editor" : view;
    for (const b of all) b.setAttribute("aria-pressed", String(b.dataset.view === shown));
  }
  /** @param {string} view */
  function set(view) {
    body.dataset.view = view;
    press();
    storage.setItem(kKey, view);
  }
  phone?.addEventListener("change", press);
  for (const b of all) b.addEventListener("click", () => set(b.dataset.view ?? "split"));
  set(storage.getItem(kKey) ?? "split");
  return Object.freeze({ set });
}
