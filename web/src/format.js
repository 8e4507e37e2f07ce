// @ts-check
// Markup put around a selection by the formatting keys, or taken away when
// the selection already has it. Each function looks at the whole text and one
// selected range [from, to) and answers the changes to make and where the
// selection is after them.

/**
 * @typedef {{ from: number, to: number, insert: string }} Change
 * @typedef {{ changes: Change[], anchor: number, head: number }} Edit
 */

/** @param {string} text @param {number} pos @param {string} ch */
function runBefore(text, pos, ch) {
  let n = 0;
  while (pos - n > 0 && text[pos - n - 1] === ch) n += 1;
  return n;
}

/** @param {string} text @param {number} pos @param {string} ch */
function runAfter(text, pos, ch) {
  let n = 0;
  while (pos + n < text.length && text[pos + n] === ch) n += 1;
  return n;
}

// A run of n asterisks holds italic (width 1) when it is odd, bold (width 2)
// when it has at least two: "***" is both.
/** @param {number} n @param {number} width */
function holds(n, width) {
  return width === 1 ? n % 2 === 1 : n >= 2;
}

/**
 * Bold (marker "**") or italic (marker "*") on or off around [from, to).
 * Blanks at the ends of the selection stay outside the markup.
 * @param {string} text @param {number} from @param {number} to @param {string} marker
 * @returns {Edit}
 */
export function toggleEmphasis(text, from, to, marker) {
  const ch = marker[0];
  const width = marker.length;
  while (from < to && /\s/.test(text[from])) from += 1;
  while (to > from && /\s/.test(text[to - 1])) to -= 1;
  // The markup inside the selection: "**word**" selected whole.
  const inside = text.slice(from, to);
  const lead = runAfter(text, from, ch);
  const trail = runBefore(text, to, ch);
  if (inside.length > lead && holds(Math.min(lead, 3), width) && holds(Math.min(trail, 3), width)) {
    return {
      changes: [
        { from, to: from + width, insert: "" },
        { from: to - width, to, insert: "" },
      ],
      anchor: from,
      head: to - 2 * width,
    };
  }
  // The markup just around it: "**" + selection + "**".
  const before = runBefore(text, from, ch);
  const after = runAfter(text, to, ch);
  if (holds(Math.min(before, 3), width) && holds(Math.min(after, 3), width)) {
    return {
      changes: [
        { from: from - width, to: from, insert: "" },
        { from: to, to: to + width, insert: "" },
      ],
      anchor: from - width,
      head: to - width,
    };
  }
  return {
    changes: [
      { from, to: from, insert: marker },
      { from: to, to, insert: marker },
    ],
    anchor: from + width,
    head: to + width,
  };
}

const kUrl = /^(?:[a-z][a-z0-9+.-]*:\/\/|mailto:|www\.)\S+$/i;

/**
 * A link made of [from, to): selected text becomes the label with "url"
 * selected to be typed over; a selected address becomes the target with the
 * cursor where the label goes.
 * @param {string} text @param {number} from @param {number} to
 * @returns {Edit}
 */
export function linkAround(text, from, to) {
  const selected = text.slice(from, to).trim();
  if (kUrl.test(selected)) {
    return { changes: [{ from, to, insert: `[](${selected})` }], anchor: from + 1, head: from + 1 };
  }
  const label = text.slice(from, to);
  const start = from + label.length + 3;
  return { changes: [{ from, to, insert: `[${label}](url)` }], anchor: start, head: start + 3 };
}
