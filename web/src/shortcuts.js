// @ts-check
// The page's keyboard shortcuts. Alt+Shift+letter keeps clear of the
// browser's own keys and of typing; "?" works outside text fields.
export const kShortcuts = [
  { keys: "Ctrl+S / ⌘S", action: "save", label: "Save now" },
  { keys: "Alt+Shift+N", code: "KeyN", action: "new", label: "New document" },
  { keys: "Alt+Shift+F", code: "KeyF", action: "filter", label: "Filter documents" },
  { keys: "Ctrl+Shift+F / ⌘⇧F", action: "search", label: "Search documents" },
  { keys: "Alt+Shift+E", code: "KeyE", action: "editor", label: "Go to the editor" },
  { keys: "Alt+Shift+P", code: "KeyP", action: "preview", label: "Go to the preview" },
  { keys: "Alt+Shift+R", code: "KeyR", action: "rename", label: "Rename the document" },
  { keys: "Alt+Shift+D", code: "KeyD", action: "download", label: "Download the document" },
  { keys: "Alt+Shift+X", code: "KeyX", action: "delete", label: "Delete the document" },
  { keys: "Alt+Shift+1", code: "Digit1", action: "view-editor", label: "Editor only" },
  { keys: "Alt+Shift+2", code: "Digit2", action: "view-split", label: "Editor and preview" },
  { keys: "Alt+Shift+3", code: "Digit3", action: "view-preview", label: "Preview only" },
  { keys: "Alt+Shift+T", code: "KeyT", action: "theme", label: "Switch light / dark theme" },
  { keys: "?", action: "help", label: "Show these shortcuts" },
  { keys: "↑ / ↓, Home / End", label: "Move along the document list (in the list)" },
  { keys: "Ctrl+F", label: "Search in the document (in the editor)" },
  { keys: "Ctrl+B / ⌘B", label: "Bold (in the editor)" },
  { keys: "Ctrl+I / ⌘I", label: "Italic (in the editor)" },
  { keys: "Ctrl+K / ⌘K", label: "Link around the selection (in the editor)" },
  { keys: "Tab / Shift+Tab", label: "Indent / outdent the line or list item (in the editor)" },
  { keys: "Ctrl+Z / Ctrl+Shift+Z", label: "Undo / redo (in the editor)" },
  { keys: "Escape, then Tab", label: "Leave the editor (Tab alone indents there)" },
];

function typing(target) {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, select, [contenteditable=true], .cm-editor") !== null;
}

export function actionFor(event) {
  if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "s") return "save";
  if ((event.ctrlKey || event.metaKey) && event.shiftKey && !event.altKey && event.key.toLowerCase() === "f") {
    return "search";
  }
  if (event.altKey && event.shiftKey && !event.ctrlKey && !event.metaKey) {
    return kShortcuts.find((s) => s.code === event.code)?.action ?? null;
  }
  if (event.key === "?" && !event.ctrlKey && !event.metaKey && !event.altKey && !typing(event.target)) return "help";
  return null;
}
