// The writing help: formatting keys, counts, the outline, links, tasks and
// the preview's headings and code.
import { test } from "node:test";
import assert from "node:assert/strict";
import { toggleEmphasis, linkAround } from "../../src/format.js";
import { countText, describeCounts } from "../../src/counts.js";
import { extractOutline, slugify, uniqueIds, plainHeading } from "../../src/outline.js";
import { resolveLink, parseWikiLink } from "../../src/links.js";
import { toggleTask } from "../../src/tasks.js";
import { createMarkdown } from "../../src/markdown.js";
import { createCodeHighlighter, languageFor } from "../../src/codeHighlight.js";
import { languages } from "@codemirror/language-data";

// Applies an edit to text and marks the selection after it with [ and ].
function apply(text, { changes, anchor, head }) {
  let out = text;
  for (const c of [...changes].sort((a, b) => b.from - a.from)) out = out.slice(0, c.from) + c.insert + out.slice(c.to);
  const [from, to] = anchor <= head ? [anchor, head] : [head, anchor];
  return `${out.slice(0, from)}[${out.slice(from, to)}]${out.slice(to)}`;
}

// "a [word] b": the brackets mark the selection.
function selected(marked) {
  const from = marked.indexOf("[");
  const to = marked.indexOf("]") - 1;
  return { text: marked.replace("[", "").replace("]", ""), from, to };
}

test("bold and italic go on and come off around the selection", () => {
  const cases = [
    // [marker, before, after]
    ["**", "a [word] b", "a **[word]** b"],
    ["**", "a **[word]** b", "a [word] b"],
    ["**", "a [**word**] b", "a [word] b"],
    ["**", "a [word ]b", "a **[word]** b"],
    ["**", "a [] b", "a **[]** b"],
    ["**", "a **[]** b", "a [] b"],
    ["*", "a [word] b", "a *[word]* b"],
    ["*", "a *[word]* b", "a [word] b"],
    ["*", "a **[word]** b", "a ***[word]*** b"],
    ["*", "a ***[word]*** b", "a **[word]** b"],
    ["**", "a ***[word]*** b", "a *[word]* b"],
    ["**", "[**]", "**[**]**"],
  ];
  for (const [marker, before, after] of cases) {
    const { text, from, to } = selected(before);
    assert.equal(apply(text, toggleEmphasis(text, from, to, marker)), after, `${marker} on ${before}`);
  }
});

test("a link is made of the selection", () => {
  // In the answers, the innermost brackets mark the selection.
  const cases = [
    ["see [the docs] now", "see [the docs]([url]) now"],
    ["go [https://example.com/a] now", "go [[]](https://example.com/a) now"],
    ["x[]y", "x[]([url])y"],
  ];
  for (const [before, after] of cases) {
    const { text, from, to } = selected(before);
    assert.equal(apply(text, linkAround(text, from, to)), after, before);
  }
});

test("words and characters", () => {
  const cases = [
    ["", 0, 0],
    ["# Title\n\nSome **bold** text.\n", 4, 26],
    ["- [x] don't stop well-known 3.14\n", 4, 32],
    ["日本語のテキスト", 8, 8],
    ["mixed 漢字 and text", 5, 17],
    ["emoji 😀 counts as one character", 5, 31],
    ["line\r\nbreaks\n\nnot counted", 4, 21],
    ["```js\nconst x = 1;\n```", 4, 20],
  ];
  for (const [text, words, characters] of cases)
    assert.deepEqual(countText(text), { words, characters }, JSON.stringify(text));
  assert.equal(describeCounts({ words: 1200, characters: 1 }, null), "1,200 words, 1 character");
  assert.equal(
    describeCounts({ words: 10, characters: 50 }, { words: 1, characters: 4 }),
    "Selected 1 word, 4 characters of 10 words, 50 characters",
  );
});

test("the outline lists headings outside code, with their lines", () => {
  const text = [
    "# Title", // 0
    "",
    "Intro paragraph",
    "",
    "## Part **one** `x`", // 4
    "```",
    "# not a heading",
    "```",
    "Setext two", // 8
    "----------",
    "",
    "    # indented code",
    "",
    "---",
    "",
    "- item",
    "---",
    "> # quoted",
    "###### Six ###", // 18
    "#nospace",
    "~~~~",
    "## inside tilde fence",
    "~~~~",
    "Setext one", // 23
    "===",
    "### [[Page|Label]] and [link](x) ##", // 25
  ].join("\n");
  assert.deepEqual(extractOutline(text), [
    { level: 1, text: "Title", line: 0 },
    { level: 2, text: "Part one x", line: 4 },
    { level: 2, text: "Setext two", line: 8 },
    { level: 6, text: "Six", line: 18 },
    { level: 1, text: "Setext one", line: 23 },
    { level: 3, text: "Label and link", line: 25 },
  ]);
  assert.deepEqual(extractOutline(""), []);
  assert.deepEqual(extractOutline("#\n"), [{ level: 1, text: "", line: 0 }]);
  assert.equal(plainHeading("a \\*literal\\* _b_ ~~c~~"), "a *literal* b c");
});

test("heading ids: slugs, made unique in document order", () => {
  const cases = [
    ["Hello, World!", "hello-world"],
    ["  Ünïcode Straße ", "ünïcode-straße"],
    ["a_b - c", "a_b---c"],
    ["???", "section"],
  ];
  for (const [text, slug] of cases) assert.equal(slugify(text), slug, text);
  assert.deepEqual(uniqueIds(["notes", "notes", "intro", "notes"]), ["notes", "notes-1", "intro", "notes-2"]);
  assert.deepEqual(uniqueIds(["a", "a", "a-1"]), ["a", "a-2", "a-1"]);
});

test("links resolve to documents, headings or the outside", () => {
  const names = new Set(["Notes", "plan.md", "a b", "v1.2", "x"]);
  const has = (n) => names.has(n);
  const cases = [
    ["#/Notes", { kind: "document", name: "Notes", exists: true }],
    ["#/a%20b", { kind: "document", name: "a b", exists: true }],
    ["#/Gone", { kind: "document", name: "Gone", exists: false }],
    ["Notes.md", { kind: "document", name: "Notes", exists: true }],
    ["./Notes.md#part", { kind: "document", name: "Notes", exists: true }],
    ["Notes", { kind: "document", name: "Notes", exists: true }],
    ["a%20b.md", { kind: "document", name: "a b", exists: true }],
    ["plan.md", { kind: "document", name: "plan.md", exists: true }],
    ["plan.md.md", { kind: "document", name: "plan.md", exists: true }],
    ["x.md", { kind: "document", name: "x", exists: true }],
    ["v1.2", { kind: "document", name: "v1.2", exists: true }],
    ["Missing.md", { kind: "document", name: "Missing", exists: false }],
    ["Missing", { kind: "document", name: "Missing", exists: false }],
    ["photo.png", { kind: "external" }],
    ["dir/Notes.md", { kind: "external" }],
    ["../Notes.md", { kind: "external" }],
    ["#intro", { kind: "heading", id: "intro" }],
    ["#caf%C3%A9", { kind: "heading", id: "café" }],
    ["https://example.com/Notes.md", { kind: "external" }],
    ["mailto:a@example.com", { kind: "external" }],
    ["//example.com/x", { kind: "external" }],
  ];
  for (const [href, want] of cases) assert.deepEqual(resolveLink(href, has), want, href);
});

test("wiki links", () => {
  const cases = [
    ["[[Notes]]", { name: "Notes", label: "Notes", end: 9 }],
    ["[[ Notes | the notes ]] after", { name: "Notes", label: "the notes", end: 23 }],
    ["[[Notes|]]", { name: "Notes", label: "Notes", end: 10 }],
    ["[[]]", null],
    ["[[a\nb]]", null],
    ["[[a [b] c]]", null],
    ["[[open", null],
    ["[single]", null],
  ];
  for (const [src, want] of cases) assert.deepEqual(parseWikiLink(src, 0), want, src);
  const render = createMarkdown();
  assert.equal(
    render("See [[My Page|this]] and [[x]].\n"),
    '<p>See <a href="#/My%20Page">this</a> and <a href="#/x">x</a>.</p>\n',
  );
  assert.equal(render("`[[code]]`\n"), "<p><code>[[code]]</code></p>\n");
});

test("tasks: checkboxes know their line, and a tick changes only its marker", () => {
  const render = createMarkdown();
  const html = render("Intro\n\n- [ ] open\n- [x] done\n  - [X] nested\n- [ ]\n- not a task\n\n> 1. [ ] quoted\n");
  const boxes = [...html.matchAll(/<input type="checkbox" class="task" data-task-line="(\d+)"( checked)?>/g)].map(
    (m) => [Number(m[1]), Boolean(m[2])],
  );
  assert.deepEqual(boxes, [
    [2, false],
    [3, true],
    [4, true],
    [8, false],
  ]);
  assert.match(html, /<li class="task-list-item done"><label><input[^>]*> done<\/label>/);

  const text = "- [ ] open\n- [x] done\n  * [X] nested\n> 1. [ ] quoted\n- not a task\n";
  const cases = [
    // [line, checked, the line after, or null for no change]
    [0, true, "- [x] open"],
    [1, false, "- [ ] done"],
    [2, false, "  * [ ] nested"],
    [3, true, "> 1. [x] quoted"],
    [0, false, null],
    [1, true, null],
    [4, true, null],
    [9, true, null],
  ];
  for (const [line, checked, want] of cases) {
    const change = toggleTask(text, line, checked);
    if (want === null) {
      assert.equal(change, null, `line ${line}`);
      continue;
    }
    const next = text.slice(0, change.from) + change.insert + text.slice(change.to);
    const lines = text.split("\n");
    lines[line] = want;
    assert.equal(next, lines.join("\n"), `line ${line}`);
  }
});

test("headings get ids from their shown text", () => {
  const render = createMarkdown();
  assert.equal(
    render("## Hello **big** `world`!\n"),
    '<h2 id="h-hello-big-world" data-slug="hello-big-world">Hello <strong>big</strong> <code>world</code>!</h2>\n',
  );
});

test("fenced code is coloured once its language has loaded", async () => {
  assert.equal(languageFor(languages, "js {.numbered}")?.name, "JavaScript");
  assert.equal(languageFor(languages, "py")?.name, "Python");
  assert.equal(languageFor(languages, "RS")?.name, "Rust");
  assert.equal(languageFor(languages, "no-such-language"), null);
  assert.equal(languageFor(languages, ""), null);
  let loaded = null;
  const wait = new Promise((resolve) => {
    loaded = resolve;
  });
  const highlight = createCodeHighlighter({ languages, onLoaded: (l) => loaded(l.name) });
  const render = createMarkdown({ highlight });
  const source = "```python\ndef f(): return '<b>'\n```\n";
  assert.equal(render(source), "<pre><code class=\"language-python\">def f(): return '&lt;b&gt;'\n</code></pre>\n");
  assert.equal(await wait, "Python");
  const html = render(source);
  assert.match(html, /<span class="tok-keyword">def<\/span>/);
  assert.match(html, /<span class="tok-string">'&lt;b&gt;'<\/span>/);
  assert.equal(render("```unknown\n<x>\n```\n"), '<pre><code class="language-unknown">&lt;x&gt;\n</code></pre>\n');
});
