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
