// @ts-check
// The search query as the server reads it, and where its terms stand in a
// line of text, found case- and accent-blind as the server finds them, so the
// page can mark them. Also the searches that find a document's backlinks.

const kSpace = /[ \t\n\v\f\r]/;

/**
 * The terms of a query: split at white space, a double-quoted run one term.
 * @param {string} query
 * @returns {string[]}
 */
export function splitQuery(query) {
  /** @type {string[]} */
  const terms = [];
  let word = "";
  const flush = () => {
    if (word) terms.push(word);
    word = "";
  };
  for (let i = 0; i < query.length; i += 1) {
    const c = query[i];
    if (c === '"') {
      flush();
      let close = query.indexOf('"', i + 1);
      if (close < 0) close = query.length;
      word = query.slice(i + 1, close);
      flush();
      i = close;
    } else if (kSpace.test(c)) {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  return terms;
}

/**
 * One character folded: decomposed, marks dropped, case folded ("ß" to "ss").
 * @param {string} c
 */
function foldChar(c) {
  const bare = c.normalize("NFD").replace(/\p{M}/gu, "");
  return bare.toUpperCase().toLowerCase().normalize("NFD").replace(/\p{M}/gu, "");
}

/**
 * The folded text, and for each of its code units the index in text of the
 * character it came from.
 * @param {string} text
 * @returns {{ folded: string, origin: number[] }}
 */
export function foldWithOrigin(text) {
  let folded = "";
  /** @type {number[]} */
  const origin = [];
  let i = 0;
  for (const c of text) {
    const f = foldChar(c);
    folded += f;
    for (let k = 0; k < f.length; k += 1) origin.push(i);
    i += c.length;
  }
  return { folded, origin };
}

/** @param {string} text */
export function fold(text) {
  return foldWithOrigin(text).folded;
}

/**
 * The stretches of text [start, end) that hold one of the terms, in order
 * and merged where they touch.
 * @param {string} text
 * @param {string[]} terms
 * @returns {Array<[number, number]>}
 */
export function markRanges(text, terms) {
  const { folded, origin } = foldWithOrigin(text);
  /** @type {Array<[number, number]>} */
  const found = [];
  for (const term of terms.map(fold)) {
    if (!term) continue;
    for (let at = folded.indexOf(term); at >= 0; at = folded.indexOf(term, at + term.length)) {
      const last = origin[at + term.length - 1];
      const end = last + (text.codePointAt(last) > 0xffff ? 2 : 1);
      found.push([origin[at], end]);
    }
  }
  found.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  /** @type {Array<[number, number]>} */
  const merged = [];
  for (const r of found) {
    const prev = merged[merged.length - 1];
    if (prev && r[0] <= prev[1]) prev[1] = Math.max(prev[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}

/**
 * The ways another document links to name, each also one search phrase:
 * [[name]], [[name|, ](#/name) (also with the name escaped as a URL would
 * carry it) and ](name.md).
 * @param {string} name
 * @returns {string[]}
 */
export function linkForms(name) {
  const forms = [`[[${name}]]`, `[[${name}|`, `](#/${name})`, `](${name}.md)`];
  const escaped = encodeURIComponent(name);
  if (escaped !== name) forms.push(`](#/${escaped})`, `](${escaped}.md)`);
  return forms;
}

/**
 * The search query for one link form: a phrase. A form holding a double
 * quote cannot be one phrase, so it is searched word by word and the lines
 * decide (linksTo).
 * @param {string} form
 */
export function phraseFor(form) {
  return form.includes('"') ? form.replace(/"/g, " ") : `"${form}"`;
}

/**
 * Whether a line links to name in one of the forms, exactly as typed.
 * @param {string} line
 * @param {string} name
 */
export function linksTo(line, name) {
  return linkForms(name).some((f) => line.includes(f));
}
