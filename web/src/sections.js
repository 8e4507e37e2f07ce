// Splits markdown into sections that render the same alone as inside the
// whole document, so a keystroke re-renders only the section it touched.
// A section starts at an ATX heading, or at a line after a blank line that
// begins at the margin and cannot continue the block before it (list items
// may, so they do not start a section). Nothing starts inside a fenced block.

const kFence = /^ {0,3}(`{3,}|~{3,})/;
const kHeading = /^ {0,3}#{1,6}(?:[ \t]|$)/;
const kListItem = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;

export function splitSections(text) {
  const sections = [];
  let start = 0; // offset of the current section
  let startLine = 0;
  let line = 0;
  let pos = 0;
  let fence = null; // the opening run of the fenced block we are in
  let prevBlank = false;
  while (pos < text.length) {
    let end = text.indexOf("\n", pos);
    if (end < 0) end = text.length;
    const content = text.slice(pos, end);
    if (fence) {
      const m = kFence.exec(content);
      if (m && m[1][0] === fence[0] && m[1].length >= fence.length && content.slice(m[0].length).trim() === "") {
        fence = null;
      }
      prevBlank = false;
    } else {
      const blank = content.trim() === "";
      const boundary =
        pos > start &&
        (kHeading.test(content) ||
          (prevBlank && !blank && content[0] !== " " && content[0] !== "\t" && !kListItem.test(content)));
      if (boundary) {
        sections.push({ line: startLine, text: text.slice(start, pos) });
        start = pos;
        startLine = line;
      }
      const m = kFence.exec(content);
      if (m && !(m[1][0] === "`" && content.slice(m[0].length).includes("`"))) fence = m[1];
      prevBlank = blank;
    }
    pos = end + 1;
    line += 1;
  }
  if (start < text.length || sections.length === 0) sections.push({ line: startLine, text: text.slice(start) });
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
