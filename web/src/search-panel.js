// @ts-check
// The search box: searches every document as the user types (debounced, an
// older request aborted when a newer one starts), lists the results with
// their match lines and the terms marked, and opens the one chosen. Fetched
// the first time the search opens (search-wiring.js).
// What it needs of the rest of the page comes with its options: as a
// module fetched later, it shares no chunk with the first load.

/**
 * @typedef {import("./search-api.js").SearchMatch} SearchMatch
 * @typedef {import("./search-api.js").SearchAnswer} SearchAnswer
 */

/**
 * Fills el with text, the stretches holding a term inside <mark>.
 * @param {HTMLElement} el
 * @param {string} text
 * @param {string[]} terms
 */
function renderMarked(el, text, terms, markRanges) {
  el.replaceChildren();
  let at = 0;
  for (const [start, end] of markRanges(text, terms)) {
    if (start > at) el.append(text.slice(at, start));
    const mark = document.createElement("mark");
    mark.textContent = text.slice(start, end);
    el.append(mark);
    at = end;
  }
  if (at < text.length) el.append(text.slice(at));
}

/**
 * @param {object} options
 * @param {HTMLElement} options.panel the part shown while searching
 * @param {HTMLInputElement} options.input
 * @param {HTMLElement} options.list
 * @param {HTMLElement} options.message
 * @param {(query: string, signal: AbortSignal) => Promise<SearchAnswer>} options.search asks the server
 * @param {typeof import("./search-terms.js")} options.words the query's terms and their marks
 * @param {(name: string, match: SearchMatch | null, terms: string[]) => void} options.onOpen
 * @param {number} [options.debounceMs]
 */
export function createSearchPanel({ panel, input, list, message, search, words, onOpen, debounceMs = 150 }) {
  const { markRanges, splitQuery } = words;
  /** @type {ReturnType<typeof setTimeout> | undefined} */
  let timer;
  /** @type {AbortController | null} */
  let running = null;

  /** @param {string} text @param {string} [kind] */
  function say(text, kind = "info") {
    message.textContent = text;
    message.dataset.kind = kind;
  }

  /** @param {SearchAnswer} answer @param {string[]} terms */
  function show(answer, terms) {
    list.replaceChildren();
    if (answer.total === 0) {
      say(`No document contains ${answer.query.trim()}.`);
      return;
    }
    const shown = answer.results.length;
    say(answer.total > shown ? `${answer.total} documents, the first ${shown} shown` : `${answer.total} found`);
    for (const result of answer.results) {
      const item = document.createElement("li");
      const open = document.createElement("button");
      open.type = "button";
      open.className = "search-result";
      const title = document.createElement("span");
      title.className = "search-name";
      renderMarked(title, result.name, terms, markRanges);
      open.append(title);
      for (const m of result.matches) {
        const line = document.createElement("span");
        line.className = "search-line";
        const number = document.createElement("span");
        number.className = "search-number";
        number.textContent = `${m.line}`;
        const text = document.createElement("span");
        renderMarked(text, m.text, terms, markRanges);
        line.append(number, text);
        open.append(line);
      }
      open.addEventListener("click", () => onOpen(result.name, result.matches[0] ?? null, terms));
      item.append(open);
      list.append(item);
    }
  }

  async function run() {
    const query = input.value;
    running?.abort();
    running = null;
    if (splitQuery(query).length === 0) {
      list.replaceChildren();
      say("");
      return;
    }
    const controller = new AbortController();
    running = controller;
    try {
      const answer = await search(query, controller.signal);
      if (running !== controller) return;
      show(answer, splitQuery(query));
    } catch (e) {
      if (controller.signal.aborted || running !== controller) return;
      list.replaceChildren();
      say(e instanceof Error ? e.message : "The search failed.", "error");
    } finally {
      if (running === controller) running = null;
    }
  }

  input.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(run, debounceMs);
  });
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      clearTimeout(timer);
      run();
    } else if (event.key === "Escape") {
      close();
    }
  });

  function open() {
    panel.hidden = false;
    input.focus();
    input.select();
  }

  function close() {
    panel.hidden = true;
  }

  return Object.freeze({ open, close, run });
}
