// @ts-check
// The modal dialogs: asking for a name, confirming a deletion, the shortcut
// list. Each dialog's form answers through its submit callback; a string
// answer is an error shown in the dialog, which then stays open.

/**
 * @typedef {(() => unknown) | string | undefined} Outcome a string keeps
 *   the dialog open with that error; a function runs after it closed
 */

/**
 * @param {HTMLElement} input
 * @param {HTMLElement} error
 * @param {string} text
 */
function refuse(input, error, text) {
  error.textContent = text;
  input.setAttribute("aria-invalid", "true");
  input.focus();
}

/**
 * Asks for a document name.
 * @param {HTMLDialogElement} dialog holding a form with one input and an .error
 * @param {object} options
 * @param {string} [options.initial]
 * @param {(name: string) => string | null} options.check why the name cannot be used, or null
 * @param {(name: string) => string} options.note what to say about the name as it is typed
 * @param {(name: string) => Promise<Outcome>} options.submit
 */
export function askName(dialog, { initial = "", check, note, submit }) {
  const input = /** @type {HTMLInputElement} */ (dialog.querySelector("input"));
  const error = /** @type {HTMLElement} */ (dialog.querySelector(".error"));
  const hint = /** @type {HTMLElement} */ (dialog.querySelector(".name-note"));
  const form = /** @type {HTMLFormElement} */ (dialog.querySelector("form"));
  input.value = initial;
  error.textContent = "";
  hint.textContent = note(initial);
  input.removeAttribute("aria-invalid");
  input.oninput = () => {
    hint.textContent = note(input.value);
  };
  form.onsubmit = async (e) => {
    e.preventDefault();
    // The name is used exactly as typed: nothing trimmed, nothing taken off.
    const name = input.value;
    const problem = check(name);
    if (problem) return refuse(input, error, problem);
    const outcome = await submit(name);
    if (typeof outcome === "string") return refuse(input, error, outcome);
    dialog.close();
    // Closing gives focus back to the button that opened the dialog.
    outcome?.();
  };
  dialog.showModal();
  input.select();
}

/**
 * Asks before a deletion.
 * @param {object} options
 * @param {HTMLDialogElement} options.dialog
 * @param {HTMLElement} options.question
 * @param {HTMLElement} options.error
 * @param {string} options.text
 * @param {() => Promise<Outcome>} options.submit
 */
export function confirmDelete({ dialog, question, error, text, submit }) {
  question.textContent = text;
  error.textContent = "";
  const form = /** @type {HTMLFormElement} */ (dialog.querySelector("form"));
  form.onsubmit = async (e) => {
    e.preventDefault();
    const outcome = await submit();
    if (typeof outcome === "string") {
      error.textContent = outcome;
      return;
    }
    dialog.close();
    outcome?.();
  };
  dialog.showModal();
}

/**
 * @param {HTMLDialogElement} dialog
 * @param {HTMLElement} rows the table body
 * @param {ReadonlyArray<{ keys: string, label: string }>} shortcuts
 */
export function showShortcuts(dialog, rows, shortcuts) {
  rows.replaceChildren(
    ...shortcuts.map((s) => {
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
  // Closing puts focus back where it was (browsers differ in whether they do).
  const before = document.activeElement;
  dialog.addEventListener(
    "close",
    () => {
      const lost = document.activeElement === document.body || dialog.contains(document.activeElement);
      if (lost && before instanceof HTMLElement && before.isConnected) before.focus();
    },
    { once: true },
  );
  dialog.showModal();
}

// Every dialog's Cancel / Close button.
/** @param {ParentNode} root */
export function wireCloseButtons(root) {
  for (const b of root.querySelectorAll("dialog [data-close]")) {
    b.addEventListener("click", () => b.closest("dialog")?.close());
  }
}
