// @ts-check
// The list of languages fenced code may name (@codemirror/language-data's
// descriptions), loaded the first time a document has a fenced block with an
// info string; each language itself then loads when first used.

/** @type {readonly import("@codemirror/language").LanguageDescription[] | null} */
let list = null;
/** @type {Promise<readonly import("@codemirror/language").LanguageDescription[]> | null} */
let loading = null;

/** The list, or null while it is not loaded yet. */
export function languageList() {
  return list;
}

export function loadLanguageList() {
  // A failed fetch (the server away) is tried again next time.
  return (loading ??= import("@codemirror/language-data").then(
    (m) => (list = m.languages),
    (err) => {
      loading = null;
      throw err;
    },
  ));
}
