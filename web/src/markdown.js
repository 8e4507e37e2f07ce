// @ts-check
// Markdown to HTML for one section: markdown-it without raw HTML, GFM tables,
// strikethrough and task lists.
import MarkdownIt from "markdown-it";
import taskLists from "markdown-it-task-lists";

// Answers untrusted HTML: it must pass the sanitiser before it enters a page.
export function createMarkdown() {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: false });
  md.use(taskLists, { enabled: false, label: true });
  return (source, env = {}) => md.render(source, env);
}

// Link reference definitions apply to the whole document, but sections are
// rendered alone: collect them once so every section sees all of them.
const kDefinition = /^ {0,3}\[([^\]\n]+)\]:[ \t]*(<[^>\n]*>|\S+)(?:[ \t]+("[^"\n]*"|'[^'\n]*'|\([^)\n]*\)))?[ \t]*$/gm;

export function referenceDefinitions(text) {
  if (!text.includes("]:")) return "";
  return (text.match(kDefinition) ?? []).join("\n");
}
