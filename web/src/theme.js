// @ts-check
// Light and dark themes: the system's preference unless the user picked one.
const kKey = "scribrel.theme";

/**
 * @param {HTMLElement} button
 * @param {import("./browser-storage.js").SmallStorage} storage
 */
export function initTheme(button, storage) {
  const media = globalThis.matchMedia?.("(prefers-color-scheme: dark)");
  const chosen = () => storage.getItem(kKey);
  const apply = () => {
    const dark = (chosen() ?? (media?.matches ? "dark" : "light")) === "dark";
    document.documentElement.dataset.theme = dark ? "dark" : "light";
    button.setAttribute("aria-pressed", String(dark));
  };
  media?.addEventListener("change", apply);
  const toggle = () => {
    storage.setItem(kKey, document.documentElement.dataset.theme === "dark" ? "light" : "dark");
    apply();
  };
  button.addEventListener("click", toggle);
  apply();
  return Object.freeze({ toggle });
}
