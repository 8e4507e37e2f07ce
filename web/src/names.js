// @ts-check
// The server's name rule, checked before a request is sent so the user is told
// at once why a name cannot be used. A document named N is the file "N.md" in
// the data directory, whatever N ends with; names are used exactly as typed.

// The data directory's file names hold at most 255 bytes, ".md" included.
export const kMaxNameBytes = 252;

const kEncoder = new TextEncoder();

/** @param {string} name */
export function nameBytes(name) {
  return kEncoder.encode(name).length;
}

/**
 * Why the server would refuse a name, or null.
 * @param {string} name
 */
export function nameProblem(name) {
  if (name.length === 0) return "Enter a name.";
  if (name.includes("/") || name.includes("\\")) return "A name cannot contain / or \\.";
  if (name.includes("..")) return "A name cannot contain two dots in a row (..).";
  if (name.includes("\0")) return "A name cannot contain the NUL character.";
  const bytes = nameBytes(name);
  if (bytes > kMaxNameBytes) {
    return `The name is too long: ${bytes} bytes in UTF-8, and the longest a name can be is ${kMaxNameBytes}.`;
  }
  return null;
}

/**
 * The data directory's file for a document.
 * @param {string} name
 */
export function fileNameFor(name) {
  return `${name}.md`;
}

/**
 * What the dialog says about a name before it is used: a name that already
 * ends in ".md" keeps it, and the file gets another.
 * @param {string} name
 */
export function nameNote(name) {
  if (!/\.md$/i.test(name)) return "";
  return `The document is named “${name}” as typed, and stored as the file “${fileNameFor(name)}”.`;
}
