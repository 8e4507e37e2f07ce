import { test } from "node:test";
import assert from "node:assert/strict";
import { nameProblem, nameNote, kMaxNameBytes } from "../../src/names.js";
import { pathFor } from "../../src/api.js";
import { merge3 } from "../../src/merge.js";
import { splitSections, changedRange } from "../../src/sections.js";
import { createMarkdown, referenceDefinitions } from "../../src/markdown.js";
import { apiBase, nameFromHash, hashFor } from "../../src/settings.js";
import { matches } from "../../src/sidebar.js";
import { actionFor } from "../../src/shortcuts.js";

test("the name rule refuses what the server refuses, before any request", () => {
  const cases = [
    ["", "Enter a name."],
    ["a/b", "A name cannot contain / or \\."],
    ["a\\b", "A name cannot contain / or \\."],
    ["..", "A name cannot contain two dots in a row (..)."],
    ["x..y", "A name cannot contain two dots in a row (..)."],
    ["notes", null],
    ["a.b c", null],
    ["ünïcode ✓", null],
    [" spaced ", null],
    ["x.md", null],
    ["a\u0000b", "A name cannot contain the NUL character."],
    ["é".repeat(126), null], // 252 bytes
    ["a".repeat(kMaxNameBytes), null],
  ];
  for (const [name, want] of cases) assert.equal(nameProblem(name), want, JSON.stringify(name));
  // Too long counts bytes, not characters: 127 two-byte letters are 254 bytes.
  for (const name of ["a".repeat(253), "é".repeat(127)]) assert.match(nameProblem(name), /too long/, name);
});

test("every request names the exact document, and a name ending in .md is said to stay as typed", () => {
  const cases = [
    ["notes", "/api/files/notes.md"],
    ["x.md", "/api/files/x.md.md"],
    ["X.MD", "/api/files/X.MD.md"],
    [".", "/api/files/..md"],
    ["50% #1 ?", "/api/files/50%25%20%231%20%3F.md"],
    ["tab\there", "/api/files/tab%09here.md"],
    ["ünï", "/api/files/%C3%BCn%C3%AF.md"],
  ];
  for (const [name, want] of cases) assert.equal(pathFor(name), want, JSON.stringify(name));
  assert.equal(nameNote("notes"), "");
  for (const name of ["x.md", "X.MD"]) assert.match(nameNote(name), new RegExp(`“${name}”.*“${name}\\.md”`), name);
});

test("three-way merge by lines", () => {
  const base = "one\ntwo\nthree\nfour\n";
  const cases = [
    // [name, ours, theirs, clean, text]
    ["only ours changed", "one\nTWO\nthree\nfour\n", base, true, "one\nTWO\nthree\nfour\n"],
    ["only theirs changed", base, "one\ntwo\nthree\nFOUR\n", true, "one\ntwo\nthree\nFOUR\n"],
    ["different lines", "ONE\ntwo\nthree\nfour\n", "one\ntwo\nthree\nFOUR\n", true, "ONE\ntwo\nthree\nFOUR\n"],
    ["same change both sides", "one\n2\nthree\nfour\n", "one\n2\nthree\nfour\n", true, "one\n2\nthree\nfour\n"],
    [
      "same line differently",
      "one\nmine\nthree\nfour\n",
      "one\nyours\nthree\nfour\n",
      false,
      "one\nmine\nthree\nfour\n",
    ],
    ["no final newline kept", "one\ntwo\nthree\nfour", base, true, "one\ntwo\nthree\nfour"],
  ];
  for (const [name, ours, theirs, clean, text] of cases) {
    const got = merge3(base, ours, theirs);
    assert.equal(got.clean, clean, name);
    assert.equal(got.text, text, name);
  }
  assert.equal(merge3("", "a\n", "b\n").clean, false);
});

test("sections split where a block cannot continue, never inside a fence", () => {
  const cases = [
    ["# A\ntext\n# B\nmore\n", ["# A\ntext\n", "# B\nmore\n"]],
    ["p1\n\np2\n", ["p1\n\n", "p2\n"]],
    ["- a\n\n- b\n\nafter\n", ["- a\n\n- b\n\n", "after\n"]],
    ["1. a\n\n2. b\n", ["1. a\n\n2. b\n"]],
    ["- a\n\n  still a\n", ["- a\n\n  still a\n"]],
    ["```\n# not a heading\n\nstill code\n```\n\nnext\n", ["```\n# not a heading\n\nstill code\n```\n\n", "next\n"]],
    ["~~~~\n~~~\n\nx\n~~~~\n# H\n", ["~~~~\n~~~\n\nx\n~~~~\n", "# H\n"]],
    ["    code\n\n    more code\n", ["    code\n\n    more code\n"]],
    ["| a |\n|---|\n| 1 |\n\n#nospace\n", ["| a |\n|---|\n| 1 |\n\n", "#nospace\n"]],
    ["", [""]],
  ];
  for (const [text, want] of cases) {
    const got = splitSections(text);
    assert.deepEqual(
      got.map((s) => s.text),
      want,
      JSON.stringify(text),
    );
    assert.equal(got.map((s) => s.text).join(""), text);
  }
  assert.deepEqual(
    splitSections("# A\n\nb\n\n# C\n").map((s) => s.line),
    [0, 2, 4],
  );
});

test("only the changed sections are replaced", () => {
  const s = (...texts) => texts.map((text) => ({ text }));
  const cases = [
    [s("a", "b", "c"), s("a", "B", "c"), { from: 1, oldEnd: 2, newEnd: 2 }],
    [s("a", "b", "c"), s("a", "b", "x", "c"), { from: 2, oldEnd: 2, newEnd: 3 }],
    [s("a", "b", "c"), s("a", "c"), { from: 1, oldEnd: 2, newEnd: 1 }],
    [s("a", "a"), s("a", "a", "a"), { from: 2, oldEnd: 2, newEnd: 3 }],
    [s("a"), s("a"), { from: 1, oldEnd: 1, newEnd: 1 }],
  ];
  for (const [before, after, want] of cases) assert.deepEqual(changedRange(before, after), want);
});

test("rendering keeps raw HTML and script links inert", () => {
  const render = createMarkdown();
  const cases = [
    ["<script>alert(1)</script>", "&lt;script&gt;"],
    ['<img src=x onerror="alert(1)">', "&lt;img"],
    ["[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["<svg onload=alert(1)></svg>", "&lt;svg"],
  ];
  for (const [source, want] of cases) {
    const html = render(source);
    assert.ok(html.includes(want), `${source} -> ${html}`);
    assert.ok(!/<(script|img|svg)\b/i.test(html) && !/href="javascript:/i.test(html), html);
  }
  const gfm = render("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n- [ ] todo\n");
  assert.match(gfm, /<table>/);
  assert.match(gfm, /<s>gone<\/s>/);
  assert.match(gfm, /<label><input type="checkbox" class="task" data-task-line="6" checked> done<\/label>/);
});

test("link definitions reach sections rendered alone", () => {
  const text = '# A\n\nSee [the docs][d].\n\n# B\n\n[d]: https://example.com/docs "Docs"\n';
  const defs = referenceDefinitions(text);
  assert.equal(defs, '[d]: https://example.com/docs "Docs"');
  const render = createMarkdown();
  assert.match(render(`See [the docs][d].\n\n${defs}\n`), /<a href="https:\/\/example.com\/docs" title="Docs">/);
  assert.equal(referenceDefinitions("no links here"), "");
});

test("the API base holds for its own page only, and the deep link", () => {
  const own = "http://127.0.0.1:8080";
  const loc = (search, origin = own) => ({ search, href: `${own}/${search}`, origin });
  const home = { base: "", sameOrigin: true, other: null };
  const cases = [
    ["", home],
    [
      "?api=http://127.0.0.1:9000",
      { base: "http://127.0.0.1:9000", sameOrigin: false, other: "http://127.0.0.1:9000" },
    ],
    [
      "?api=http://127.0.0.1:9000/some/path",
      { base: "http://127.0.0.1:9000", sameOrigin: false, other: "http://127.0.0.1:9000" },
    ],
    ["?api=http://127.0.0.1:8080/", home],
    ["?api=", home],
    ["?api=javascript:alert(1)", home],
    ["?api=http://[bad", home],
  ];
  for (const [search, want] of cases) assert.deepEqual(apiBase(loc(search)), want, search);
  // A sandboxed frame's opaque origin reaches even its own server cross-origin.
  assert.deepEqual(apiBase(loc("", "null")), { base: "", sameOrigin: false, other: null });
  for (const name of ["notes", "a b", "#?%", "ünï", ".", "x.md", "a\u0001b"]) {
    assert.equal(nameFromHash(hashFor(name)), name);
  }
  for (const hash of ["", "#", "#/", "#notes", "#/%E0%A4%A"]) assert.equal(nameFromHash(hash), null, hash);
});

test("filtering and shortcuts", () => {
  assert.ok(matches("Meeting Notes 2026", "notes meet"));
  assert.ok(!matches("Meeting Notes", "minutes"));
  assert.ok(matches("anything", "  "));
  const el = (tag, cls = "") => ({ closest: (sel) => (sel.includes(tag) || (cls && sel.includes(cls)) ? {} : null) });
  globalThis.Element ??= Object;
  const key = (over) => ({
    key: "",
    code: "",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    target: null,
    ...over,
  });
  const cases = [
    [key({ key: "s", ctrlKey: true }), "save"],
    [key({ key: "S", metaKey: true }), "save"],
    [key({ key: "N", code: "KeyN", altKey: true, shiftKey: true }), "new"],
    [key({ key: "n", code: "KeyN", altKey: true }), null],
    [key({ key: "!", code: "Digit1", altKey: true, shiftKey: true }), "view-editor"],
    [key({ key: "?", shiftKey: true, target: el("body") }), "help"],
    [key({ key: "?", shiftKey: true, target: el("input") }), null],
    [key({ key: "?", shiftKey: true, target: el("div", ".cm-editor") }), null],
  ];
  for (const [event, want] of cases) assert.equal(actionFor(event), want, JSON.stringify(event.key + event.code));
});

test("re-splitting around an edit gives what splitting the whole text gives", async () => {
  const { resplit } = await import("../../src/sections.js");
  // Pieces that move section boundaries: headings, blank lines, fences,
  // list items, indentation.
  const pieces = [
    "# h\n",
    "\n",
    "text\n",
    "```\n",
    "~~~\n",
    "- item\n",
    "  indented\n",
    "1. one\n",
    "para",
    "\n\n",
    "#",
    " ",
    "`",
  ];
  let seed = 7;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  let text = "";
  for (let i = 0; i < 60; i += 1) text += pieces[random(pieces.length)];
  let sections = splitSections(text);
  for (let round = 0; round < 400; round += 1) {
    const fromA = random(text.length + 1);
    const toA = Math.min(text.length, fromA + random(12));
    let insert = "";
    for (let k = random(3); k > 0; k -= 1) insert += pieces[random(pieces.length)];
    const next = text.slice(0, fromA) + insert + text.slice(toA);
    const got = resplit(sections, next, { fromA, toA, toB: fromA + insert.length });
    const want = splitSections(next);
    assert.deepEqual(got, want, `round ${round}: ${JSON.stringify(text)} -> ${JSON.stringify(next)}`);
    text = next;
    sections = got;
  }
});
