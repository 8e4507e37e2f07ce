// @ts-check
// On a narrow screen the document list sits behind the "Documents" button:
// the button opens it over the page, and choosing a document, Escape or the
// button again closes it, as does a tap beside it. On a wider screen the list is always shown.

/**
 * @param {object} options
 * @param {HTMLButtonElement} options.button
 * @param {HTMLElement} options.panel the list's container
 * @param {MediaQueryList} options.narrow matches where the list is a drawer
 * @param {() => void} options.onOpen called once the list is shown (to put focus on it)
 */
export function createDrawer({ button, panel, narrow, onOpen }) {
  /** @param {boolean} open */
  function set(open) {
    if (open) panel.dataset.open = "";
    else delete panel.dataset.open;
    button.setAttribute("aria-expanded", String(open));
  }
  const isOpen = () => "open" in panel.dataset;

  function open() {
    set(true);
    onOpen();
  }

  /** @param {{ focusButton?: boolean }} [options] */
  function close({ focusButton = false } = {}) {
    if (!isOpen()) return;
    set(false);
    if (focusButton && narrow.matches) button.focus();
  }

  button.addEventListener("click", () => (isOpen() ? close() : open()));
  panel.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && isOpen() && narrow.matches) {
      e.preventDefault();
      close({ focusButton: true });
    }
  });
  // A document chosen in the list: the drawer makes way for it.
  panel.addEventListener("click", (e) => {
    if (e.target instanceof Element && e.target.closest("a[href^='#']")) close();
  });
  // A tap anywhere else puts the list away.
  document.addEventListener("pointerdown", (e) => {
    const t = e.target;
    if (!isOpen() || !narrow.matches || !(t instanceof Node) || panel.contains(t) || button.contains(t)) return;
    close();
  });
  narrow.addEventListener("change", () => close());
  set(false);

  return Object.freeze({
    // Makes the list visible (opening the drawer where there is one).
    reveal() {
      if (narrow.matches && !isOpen()) set(true);
    },
    close,
  });
}
