// @ts-check
// Text too long to mark up at typing speed: a paragraph (or any run of inline
// text) of more than kHugeInline characters is shown as plain text, in the
// editor's colours and in the preview. Marking up such a run means scanning
// all of it again on every keystroke inside it.

export const kHugeInline = 20000;

/**
 * A Lezer markdown extension: inline content longer than kHugeInline is left
 * as it is, with no emphasis, code or links found in it.
 * @type {import("@lezer/markdown").MarkdownConfig}
 */
export const plainHugeInline = {
  parseInline: [
    {
      name: "HugeInline",
      before: "Escape",
      parse: (cx, _next, pos) => (pos === cx.offset && cx.end - cx.offset > kHugeInline ? cx.end : -1),
    },
  ],
};

// The preview lays such text out in pieces of about this many characters,
// each skipped by the browser's layout while out of view.
export const kPiece = 2000;

/**
 * The text cut into pieces of about kPiece characters, at a space where there
 * is one near the cut.
 * @param {string} text
 */
export function pieces(text) {
  const out = [];
  let start = 0;
  while (text.length - start > kPiece) {
    let end = text.lastIndexOf(" ", start + kPiece);
    if (end <= start + kPiece / 2) end = start + kPiece;
    else end += 1;
    out.push(text.slice(start, end));
    start = end;
  }
  out.push(text.slice(start));
  return out;
}

/**
 * The pieces of a huge paragraph after an edit, from its pieces before: the
 * ones the edit did not touch are kept, and the text between them is cut
 * again (one piece while it is short enough). before[from, to) is replaced
 * by added. A keystroke changes one piece, so the preview replaces that one
 * and keeps the rest as laid out.
 * @param {string[]} before the pieces of the text before the edit
 * @param {string} text the text after it
 */
export function repiece(before, text) {
  let from = 0;
  let start = 0;
  while (from < before.length && text.startsWith(before[from], start)) {
    start += before[from].length;
    from += 1;
  }
  let to = before.length;
  let end = text.length;
  while (to > from && end - before[to - 1].length >= start && text.endsWith(before[to - 1], end)) {
    end -= before[to - 1].length;
    to -= 1;
  }
  // Text put in between two pieces joins one of them, so that typing at a
  // piece's end does not make a piece of every letter.
  if (from === to && start < end) {
    if (from > 0) start -= before[--from].length;
    else if (to < before.length) end += before[to++].length;
  }
  const middle = text.slice(start, end);
  const added = middle === "" ? [] : middle.length <= 2 * kPiece ? [middle] : pieces(middle);
  return { from, to, added };
}

/**
 * Whether the preview shows a section as plain text.
 * @param {string} text the section's markdown
 */
export function isHuge(text) {
  if (text.length <= kHugeInline) return false;
  // Only a section that holds a run that long without a blank line.
  for (const run of text.split(/\n[ \t]*\n/)) if (run.length > kHugeInline) return true;
  return false;
}
