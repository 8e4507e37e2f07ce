// @ts-check
// Task list items ("- [ ] to do", "- [x] done") as checkboxes that can be
// ticked in the preview, and the change a tick makes to the text.

const kTask = /^\[([ xX])\][ \t]/;

/**
 * The markdown-it plugin: a list item whose paragraph starts with [ ] or [x]
 * gets a checkbox, labelled by the item's text and carrying the line of the
 * item in the source rendered (data-task-line).
 * @param {any} md
 */
export function taskLists(md) {
  md.core.ruler.after("inline", "task-lists", (/** @type {any} */ state) => {
    const tokens = state.tokens;
    for (let i = 2; i < tokens.length; i += 1) {
      const inline = tokens[i];
      const item = tokens[i - 2];
      if (inline.type !== "inline" || tokens[i - 1].type !== "paragraph_open" || item.type !== "list_item_open")
        continue;
      const m = kTask.exec(inline.content);
      const first = inline.children[0];
      if (!m || !item.map || !first || first.type !== "text" || !kTask.test(first.content)) continue;
      const checked = m[1] !== " ";
      first.content = first.content.slice(4);
      const box = new state.Token("html_inline", "", 0);
      box.content = `<label><input type="checkbox" class="task" data-task-line="${item.map[0]}"${checked ? " checked" : ""}> `;
      const end = new state.Token("html_inline", "", 0);
      end.content = "</label>";
      inline.children.unshift(box);
      inline.children.push(end);
      item.attrJoin("class", checked ? "task-list-item done" : "task-list-item");
    }
  });
}

const kTaskLine = /^((?:[ \t]*>[ \t]?)*[ \t]*(?:[-*+]|\d{1,9}[.)])[ \t]+)\[([ xX])\]/;

/**
 * The change that ticks (or unticks) the task on a line (0-based) of text,
 * or null when that line holds no task or it already is as asked.
 * @param {string} text @param {number} line @param {boolean} checked
 * @returns {{ from: number, to: number, insert: string } | null}
 */
export function toggleTask(text, line, checked) {
  let start = 0;
  for (let i = 0; i < line; i += 1) {
    const next = text.indexOf("\n", start);
    if (next < 0) return null;
    start = next + 1;
  }
  let end = text.indexOf("\n", start);
  if (end < 0) end = text.length;
  const m = kTaskLine.exec(text.slice(start, end));
  if (!m) return null;
  if ((m[2] !== " ") === checked) return null;
  const from = start + m[1].length + 1;
  return { from, to: from + 1, insert: checked ? "x" : " " };
}
