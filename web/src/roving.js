// @ts-check
// A list that is one Tab stop (roving tabindex): the item focused last takes
// Tab, and the arrow keys, Home and End move focus along the list.

/**
 * @param {HTMLElement} list
 * @param {string} selector the items
 * @returns {() => HTMLElement[]} the items, in order
 */
export function rove(list, selector) {
  const items = () => /** @type {HTMLElement[]} */ ([...list.querySelectorAll(selector)]);
  list.addEventListener("focusin", (e) => {
    const item = /** @type {HTMLElement} */ (e.target);
    if (!item.matches(selector)) return;
    for (const other of list.querySelectorAll(`${selector}[tabindex="0"]`))
      /** @type {HTMLElement} */ (other).tabIndex = -1;
    item.tabIndex = 0;
  });
  list.addEventListener("keydown", (e) => {
    const all = items();
    const at = all.indexOf(/** @type {HTMLElement} */ (document.activeElement));
    if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
    const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: all.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    all[Math.max(0, Math.min(to, all.length - 1))].focus();
  });
  return items;
}
