// @ts-check
// Markdown to HTML for one section: markdown-it without raw HTML, GFM tables,
// strikethrough, task lists that can be ticked, [[wiki links]], and ids on
// headings.
import MarkdownIt from "markdown-it";
import { taskLists } from "./tasks.js";
import { wikiLinks } from "./links.js";
import { slugify } from "./outline.js";

// Heading ids carry a prefix, so a heading never takes the id of an element
// of the page around the preview.
export const kHeadingIdPrefix = "h-";

// The id comes from the heading's text as the preview shows it; the preview
// makes ids that repeat in the whole document unique (data-slug keeps the
// first form).
function headingIds(md) {
  md.core.ruler.push("heading-ids", (state) => {
    const tokens = state.tokens;
    for (let i = 0; i + 1 < tokens.length; i += 1) {
      if (tokens[i].type !== "heading_open") continue;
      const text = (tokens[i + 1].children ?? [])
        .filter((t) => t.type === "text" || t.type === "code_inline")
        .map((t) => t.content)
        .join("");
      const slug = slugify(text);
      tokens[i].attrSet("id", kHeadingIdPrefix + slug);
      tokens[i].attrSet("data-slug", slug);
    }
  });
}

// Answers untrusted HTML: it must pass the sanitiser before it enters a page.
// highlight(code, info) answers the HTML of a fenced block's code, or "" to
// leave it plain.
export function createMarkdown({ highlight = null } = {}) {
  const md = new MarkdownIt({ html: false, linkify: true, typographer: false, highlight });
  md.use(taskLists);
  md.use(wikiLinks);
  md.use(headingIds);
  return (source, env = {}) => md.render(source, env);
}

// Link reference definitions apply to the whole document, but sections are
// rendered alone: collect them once so every section sees all of them.
const kDefinition = /^ {0,3}\[([^\]\n]+)\]:[ \t]*(<[^>\n]*>|\S+)(?:[ \t]+("[^"\n]*"|'[^'\n]*'|\([^)\n]*\)))?[ \t]*$/gm;

export function referenceDefinitions(text) {
  if (!text.includes("]:")) return "";
  return (text.match(kDefinition) ?? []).join("\n");
}
