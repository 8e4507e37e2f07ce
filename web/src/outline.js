// @ts-check
// The headings of a document, for the outline beside the editor, and the ids
// the preview gives them.

/** @typedef {{ level: number, text: string, line: number }} Heading */

const kFence = /^ {0,3}(`{3,}|~{3,})/;
const kAtx = /^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$/;
const kSetext = /^ {0,3}(=+|-+)[ \t]*$/;
// Lines that cannot be the text of a setext heading (the underline after them
// is a rule or belongs to them).
const kNotParagraph =
  /^(?: {0,3}(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)| {0,3}>| {0,3}#| {4}|\t| {0,3}(?:`{3,}|~{3,})| {0,3}<)/;

/**
 * Markup taken out of a heading's text: what a reader sees in the preview.
 * @param {string} text
 */
export function plainHeading(text) {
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

/**
 * Every ATX and setext heading outside fenced code, with its line (0-based).
 * @param {string} text
 * @returns {Heading[]}
 */
export function extractOutline(text) {
  /** @type {Heading[]} */
  const headings = [];
  let fence = null;
  let previous = null; // the line before, when it could be a setext heading's text
  let line = 0;
  for (let pos = 0; pos <= text.length; line += 1) {
    let end = text.indexOf("\n", pos);
    if (end < 0) end = text.length;
    const content = text.slice(pos, end).replace(/\r$/, "");
    pos = end + 1;
    const opening = kFence.exec(content);
    if (fence) {
      if (
        opening &&
        opening[1][0] === fence[0] &&
        opening[1].length >= fence.length &&
        content.slice(opening[0].length).trim() === ""
      ) {
        fence = null;
      }
      previous = null;
      continue;
    }
    if (opening && !(opening[1][0] === "`" && content.slice(opening[0].length).includes("`"))) {
      fence = opening[1];
      previous = null;
      continue;
    }
    const atx = kAtx.exec(content);
    if (atx) {
      headings.push({ level: atx[1].length, text: plainHeading(atx[2] ?? ""), line });
      previous = null;
      continue;
    }
    const underline = previous !== null ? kSetext.exec(content) : null;
    if (underline && previous !== null) {
      headings.push({ level: underline[1][0] === "=" ? 1 : 2, text: plainHeading(previous.text), line: previous.line });
      previous = null;
      continue;
    }
    const blank = content.trim() === "";
    // Only the first line of a paragraph is kept: a longer paragraph under a
    // rule would be a multi-line heading, shown here by its first line.
    if (blank || kNotParagraph.test(content)) previous = null;
    else if (previous === null) previous = { text: content, line };
    if (end === text.length) break;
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
