// @ts-check
// Splits markdown into sections that render the same alone as inside the
// whole document, so a keystroke re-renders only the section it touched.
// A section starts at an ATX heading, or at a line after a blank line that
// begins at the margin and cannot continue the block before it (list items
// may, so they do not start a section). Nothing starts inside a fenced block.

const kFence = /^ {0,3}(`{3,}|~{3,})/;
const kHeading = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const kListItem = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;

const kSpace = 32;
const kTab = 9;
const kReturn = 13;

function isBlank(text, pos, end) {
  for (let i = pos; i < end; i += 1) {
    const c = text.charCodeAt(i);
    if (c !== kSpace && c !== kTab && c !== kReturn) return false;
  }
  return true;
}

// A line is looked at through its first character; only the few lines that
// can matter reach a regular expression.
//
// Scans from `from` (the start of a section, on line `fromLine`) and answers
// { sections, stoppedAt }: each section is { start, line, text }. When
// stop(offset, previousLineStart) answers true at a section start, the scan
// ends there and stoppedAt is that offset (the rest of the text is left out).
export function scanSections(text, from = 0, fromLine = 0, stop = null) {
  const sections = [];
  let start = from; // offset of the current section
  let startLine = fromLine;
  let line = fromLine;
  let pos = from;
  let prevStart = -1; // where the line before this one starts
  let fence = null; // the opening run of the fenced block we are in
  let prevBlank = false;
  const length = text.length;
  while (pos < length) {
    let end = text.indexOf("\n", pos);
    if (end < 0) end = length;
    const c = text.charCodeAt(pos);
    const maybeFence = c === 96 || c === 126 || c === kSpace; // ` ~ or indentation
    if (fence) {
      if (maybeFence) {
        const content = text.slice(pos, end);
        const m = kFence.exec(content);
        if (m && m[1][0] === fence[0] && m[1].length >= fence.length && content.slice(m[0].length).trim() === "") {
          fence = null;
        }
      }
      prevBlank = false;
    } else {
      const blank = pos === end || ((c === kSpace || c === kTab || c === kReturn) && isBlank(text, pos, end));
      let boundary = false;
      if (pos > start) {
        if (c === 35 || c === kSpace) {
          boundary = kHeading.test(text.slice(pos, Math.min(end, pos + 10)));
        }
        if (!boundary && prevBlank && !blank && c !== kSpace && c !== kTab) {
          const listy = c === 45 || c === 42 || c === 43 || (c >= 48 && c <= 57); // - * + digit
          boundary = !listy || !kListItem.test(text.slice(pos, Math.min(end, pos + 12)));
        }
      }
      if (boundary) {
        sections.push({ start, line: startLine, text: text.slice(start, pos) });
        if (stop && stop(pos, prevStart)) return { sections, stoppedAt: pos, stoppedLine: line };
        start = pos;
        startLine = line;
      }
      if (maybeFence) {
        const content = text.slice(pos, end);
        const m = kFence.exec(content);
        if (m && !(m[1][0] === "`" && content.slice(m[0].length).includes("`"))) fence = m[1];
      }
      prevBlank = blank;
    }
    prevStart = pos;
    pos = end + 1;
    line += 1;
  }
  if (start < length || sections.length === 0) sections.push({ start, line: startLine, text: text.slice(start) });
  return { sections, stoppedAt: null, stoppedLine: line };
}

export function splitSections(text) {
  return scanSections(text).sections;
}

// The sections of `text` after an edit, from `old`, the sections of the text
// before it: the edit replaced [fromA, toA) of that text by [fromA, toB) of
// this one. Only the stretch around the edit is scanned again: the answer is
// { first, sections, tail, delta, lineDelta }, which says that the new list
// is old[0, first), then sections (the stretch scanned), then old[tail, end)
// moved by delta characters and lineDelta lines (they keep their text, the
// same string). So a keystroke costs the stretch, not the whole list.
export function rescan(old, text, { fromA, toA, toB }) {
  const delta = toB - toA;
  if (old.length === 0) return { first: 0, sections: splitSections(text), tail: 0, delta, lineDelta: 0 };
  // The section holding the edit's start, and the one before it (a blank line
  // or heading there decides where the edited one begins).
  let lo = 0;
  let hi = old.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (old[mid].start <= fromA) lo = mid;
    else hi = mid - 1;
  }
  const first = Math.max(0, lo - 1);
  let j = first + 1; // the first old section that may start where the scan is
  const stop = (pos, prevStart) => {
    if (prevStart < toB) return false; // the line before still holds edited text
    const oldPos = pos - delta;
    while (j < old.length && old[j].start < oldPos) j += 1;
    return j < old.length && old[j].start === oldPos;
  };
  const { sections, stoppedAt, stoppedLine } = scanSections(text, old[first].start, old[first].line, stop);
  if (stoppedAt === null) return { first, sections, tail: old.length, delta, lineDelta: 0 };
  return { first, sections, tail: j, delta, lineDelta: stoppedLine - old[j].line };
}

// The same as a new list (see rescan).
export function resplit(old, text, change) {
  const { first, sections, tail, delta, lineDelta } = rescan(old, text, change);
  const next = old.slice(0, first);
  for (const s of sections) next.push(s);
  for (let i = tail; i < old.length; i += 1) {
    const s = old[i];
    next.push({ start: s.start + delta, line: s.line + lineDelta, text: s.text });
  }
  return next;
}

// Compares two section lists and answers the range of the old list that has
// to be replaced: old[from, oldEnd) becomes new[from, newEnd).
export function changedRange(oldSections, newSections) {
  let from = 0;
  const max = Math.min(oldSections.length, newSections.length);
  while (from < max && oldSections[from].text === newSections[from].text) from += 1;
  let oldEnd = oldSections.length;
  let newEnd = newSections.length;
  while (oldEnd > from && newEnd > from && oldSections[oldEnd - 1].text === newSections[newEnd - 1].text) {
    oldEnd -= 1;
    newEnd -= 1;
  }
  return { from, oldEnd, newEnd };
}
