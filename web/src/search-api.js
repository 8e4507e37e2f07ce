// @ts-check
// The search route as the page asks it: the answer, or an error with a
// message the user can read.

/**
 * @typedef {{ line: number, text: string }} SearchMatch
 * @typedef {{ name: string, matches: SearchMatch[] }} SearchResult
 * @typedef {{ query: string, total: number, results: SearchResult[] }} SearchAnswer
 */

/**
 * Asks the server; throws with a message the user can read when it fails.
 * @param {object} options
 * @param {string} options.base the API's origin ("" for the page's own)
 * @param {string} options.query
 * @param {AbortSignal} [options.signal]
 * @param {typeof globalThis.fetch} [options.fetch]
 * @returns {Promise<SearchAnswer>}
 */
export async function searchDocuments({ base, query, signal, fetch = globalThis.fetch.bind(globalThis) }) {
  const url = `${base}/api/search?${new URLSearchParams({ q: query })}`;
  let response;
  try {
    response = await fetch(url, { signal });
  } catch (e) {
    if (signal?.aborted) throw e;
    throw new Error("The server cannot be reached.");
  }
  /** @type {any} */
  let body = null;
  try {
    body = await response.json();
  } catch {
    // not JSON: the status says what happened
  }
  if (!response.ok) {
    const detail = body && typeof body.error === "string" ? `: ${body.error}` : "";
    throw new Error(`The search failed (${response.status}${detail}).`);
  }
  return body;
}
