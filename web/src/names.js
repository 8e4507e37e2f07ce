// @ts-check
// The server's name rule, checked before a request is sent so the user is told
// at once why a name cannot be used.

export function nameProblem(name) {
  if (name.length === 0) return "Enter a name.";
  if (name.includes("/") || name.includes("\\")) return "A name cannot contain / or \\.";
  if (name.includes("..")) return "A name cannot contain two dots in a row (..).";
  return null;
}

// The server takes "notes" and "notes.md" as the same document; the editor
// always uses the bare name.
export function bareName(name) {
  return name.endsWith(".md") ? name.slice(0, -3) : name;
}

export function fileNameFor(name) {
  return `${name}.md`;
}
