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
 * and keeps the rest as laid out. The pieces around the edit are taken as
 * they are, without comparing them.
 * @param {string[]} before the pieces of the text before the edit
 * @param {string} text the text after it
 * @param {{ from: number, to: number, added: number }} edit [from, to) of the
 *   text before became the text from `from` to as far from its end, added
 *   characters more (fewer, when negative)
 */
export function repiece(before, text, edit) {
  let from = 0;
  let start = 0;
  let to = before.length;
  let end = text.length;
  let oldEnd = text.length - edit.added;
  while (from < before.length && start + before[from].length <= edit.from) start += before[from++].length;
  while (to > from && oldEnd - before[to - 1].length >= edit.to) {
    oldEnd -= before[to - 1].length;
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
  // Only a section that holds a run that long without a blank line (a line
  // of nothing but spaces and tabs).
  let run = 0; // where the current run starts
  for (let nl = text.indexOf("\n"); nl >= 0; nl = text.indexOf("\n", nl + 1)) {
    let i = nl + 1;
    while (text.charCodeAt(i) === 32 || text.charCodeAt(i) === 9) i += 1;
    if (text.charCodeAt(i) !== 10) continue;
    if (nl - run > kHugeInline) return true;
    run = i + 1;
    nl = i;
  }
  return text.length - run > kHugeInline;
}
