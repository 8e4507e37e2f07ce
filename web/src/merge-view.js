// @ts-check
// CodeMirror's merge view, fetched the first time a conflict or a version
// comparison shows one: it is not part of the first load.

/** @type {Promise<typeof import("@codemirror/merge")> | null} */
let loading = null;

export function loadMergeView() {
  // A failed fetch (the server away) is tried again next time.
  return (loading ??= import("@codemirror/merge").catch((err) => {
    loading = null;
    throw err;
  }));
}
