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

// Runs per keystroke over the whole text, so a line is looked at through its
// first character and only the few that can matter reach a regular expression.
export function splitSections(text) {
  const sections = [];
  let start = 0; // offset of the current section
  let startLine = 0;
  let line = 0;
  let pos = 0;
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
        sections.push({ line: startLine, text: text.slice(start, pos) });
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
    pos = end + 1;
    line += 1;
  }
  if (start < length || sections.length === 0) sections.push({ line: startLine, text: text.slice(start) });
  return sections;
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
