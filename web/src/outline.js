// @ts-check
// The headings of a document, for the outline beside the editor, and the ids
// the preview gives them.

/** @typedef {{ level: number, text: string, line: number }} Heading */

const kFence = /^ {0,3}(`{3,}|~{3,})/;
const kAtx = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const kSetext = /^ {0,3}(=+|-+)[ \t]*$/;
// Lines that cannot be the text of a setext heading (the underline after them
// is a rule or belongs to them).
// Sticky: tried where a line starts.
const kNotParagraph =
  /(?: {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|\r?$)| {0,3}>| {0,3}#| {4}|\t| {0,3}(?:`{3,}|~{3,})| {0,3}<)/my;

/**
 * Markup taken out of a heading's text: what a reader sees in the preview.
 * @param {string} text
 */
export function plainHeading(text) {
  if (!/[[\]`*_~<\\!]/.test(text)) return text.trim();
  // Escaped characters are set aside first, so "\*" is never emphasis.
  /** @type {string[]} */
  const escaped = [];
  return text
    .replace(/\\([!-/:-@[-`{-~])/g, (_, c) => `\uE000${escaped.push(c) - 1}\uE001`)
    .replace(/\[\[([^\]|\n]+)\|([^\]\n]+)\]\]/g, "$2")
    .replace(/\[\[([^\]|\n]+)\]\]/g, "$1")
    .replace(/!?\[([^\]\n]*)\]\([^)\n]*\)/g, "$1")
    .replace(/!?\[([^\]\n]*)\]\[[^\]\n]*\]/g, "$1")
    .replace(/<((?:[a-z][a-z0-9+.-]*:|mailto:)[^>\s]*)>/gi, "$1")
    .replace(/`+([^`]*)`+/g, "$1")
    .replace(/(\*{1,3}|_{1,3}|~~)(\S(?:.*?\S)?)\1/g, "$2")
    .replace(/\uE000(\d+)\uE001/g, (_, i) => escaped[Number(i)])
    .trim();
}

const kSpace = 32;
const kTab = 9;
const kReturn = 13;

/**
 * Every ATX and setext heading outside fenced code, with its line (0-based).
 * A line is looked at through its first character; only the few that can
 * matter reach a regular expression.
 * @param {string} text
 * @returns {Heading[]}
 */
export function extractOutline(text) {
  /** @type {Heading[]} */
  const headings = [];
  /** @type {string | null} */
  let fence = null; // the opening run of the fenced block we are in
  let previous = -1; // where the line before starts, when it could be a setext heading's text
  let previousLine = 0;
  let line = 0;
  const length = text.length;
  for (let pos = 0; pos <= length; line += 1) {
    let end = text.indexOf("\n", pos);
    if (end < 0) end = length;
    const start = pos;
    pos = end + 1;
    let first = start; // the first character after up to three spaces
    while (first < end && first - start < 3 && text.charCodeAt(first) === kSpace) first += 1;
    const c = first < end ? text.charCodeAt(first) : -1;
    const content = () => text.slice(start, end).replace(/\r$/, "");
    if (c === 96 || c === 126) {
      // ` or ~: a fence opens or closes
      const m = kFence.exec(content());
      if (m && fence) {
        if (m[1][0] === fence[0] && m[1].length >= fence.length && content().slice(m[0].length).trim() === "")
          fence = null;
        continue;
      }
      if (m && !(m[1][0] === "`" && content().slice(m[0].length).includes("`"))) {
        fence = m[1];
        previous = -1;
        continue;
      }
    }
    if (fence) continue;
    if (c === 35) {
      // #
      const atx = kAtx.exec(content());
      if (atx) {
        headings.push({ level: atx[1].length, text: plainHeading(atx[2] ?? ""), line });
        previous = -1;
        continue;
      }
    }
    if ((c === 61 || c === 45) && previous >= 0) {
      // = or - under a paragraph's line
      const underline = kSetext.exec(content());
      if (underline) {
        const above = text.slice(previous, text.indexOf("\n", previous)).replace(/\r$/, "");
        headings.push({ level: underline[1][0] === "=" ? 1 : 2, text: plainHeading(above), line: previousLine });
        previous = -1;
        continue;
      }
    }
    let blank = c === -1 || c === kTab || c === kReturn || c === kSpace;
    if (blank) blank = content().trim() === "";
    // Only a paragraph's first line is kept: a longer paragraph over a rule
    // is a heading of several lines, shown here by its first.
    kNotParagraph.lastIndex = start;
    if (blank || kNotParagraph.test(text)) previous = -1;
    else if (previous < 0) {
      previous = start;
      previousLine = line;
    }
    if (end === length) break;
  }
  return headings;
}

/**
 * The id a heading's text gives: lower case, letters, digits, "-" and "_"
 * kept, spaces made "-".
 * @param {string} text
 */
export function slugify(text) {
  const slug = text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\p{M} _-]/gu, "")
    .replace(/ /g, "-");
  return slug || "section";
}

/**
 * Ids for headings in document order: the second "Notes" is "notes-1", and a
 * made-up id never takes one a later heading has by its own text.
 * @param {string[]} slugs
 */
export function uniqueIds(slugs) {
  const taken = new Set(slugs);
  const used = new Set();
  const next = new Map();
  return slugs.map((slug) => {
    if (!used.has(slug)) {
      used.add(slug);
      return slug;
    }
    let n = next.get(slug) ?? 1;
    while (used.has(`${slug}-${n}`) || taken.has(`${slug}-${n}`)) n += 1;
    next.set(slug, n + 1);
    used.add(`${slug}-${n}`);
    return `${slug}-${n}`;
  });
}
