import { test } from "node:test";
import assert from "node:assert/strict";
import { merge3, bothVersions } from "../../src/merge.js";

// [what, base, ours, theirs, merged text or null for a conflict]
const kCases = [
  [
    "neighbouring lines",
    "one\ntwo\nthree\nfour\n",
    "one\nTWO\nthree\nfour\n",
    "one\ntwo\nTHREE\nfour\n",
    "one\nTWO\nTHREE\nfour\n",
  ],
  ["neighbouring lines, no final newline", "a\nb", "A\nb", "a\nB", "A\nB"],
  ["first and last line of a two-line text", "x\ny\n", "x!\ny\n", "x\ny!\n", "x!\ny!\n"],
  [
    "different words of one line",
    "the quick brown fox\n",
    "the slow brown fox\n",
    "the quick brown fox jumps\n",
    "the slow brown fox jumps\n",
  ],
  ["words in letters beyond ASCII", "grüße aus köln\n", "grüße aus Köln\n", "Grüße aus köln\n", "Grüße aus Köln\n"],
  [
    "a line added under a line changed",
    "# Title\nbody\n",
    "# New title\nbody\n",
    "# Title\nintro\nbody\n",
    "# New title\nintro\nbody\n",
  ],
  ["the same word both ways, another only ours", "a b c\n", "A b C\n", "A b c\n", "A b C\n"],
  ["one word two ways", "the quick fox\n", "the slow fox\n", "the fast fox\n", null],
  ["the same line replaced two ways", "one\ntwo\nthree\n", "one\nmine\nthree\n", "one\nyours\nthree\n", null],
  ["both add at the end", "a\n", "a\nb\n", "a\nc\n", null],
  ["both add a word at the same place", "x y\n", "x new y\n", "x other y\n", null],
  ["a line deleted, the next one edited", "one\ntwo\nthree\n", "one\nthree\n", "one\ntwo\nTHREE\n", null],
  ["a line deleted that the other side edited", "one\ntwo\nthree\n", "one\nthree\n", "one\nTWO\nthree\n", null],
  ["one side empties the text, the other edits", "a\nb\n", "", "a\nB\n", null],
];

test("edits on different lines or words merge; edits to the same place conflict and keep ours", () => {
  for (const [what, base, ours, theirs, want] of kCases) {
    const got = merge3(base, ours, theirs);
    if (want === null) {
      assert.equal(got.clean, false, what);
      assert.equal(got.text, ours, `${what}: the text shown is ours`);
      assert.ok(got.conflicts >= 1, what);
    } else {
      assert.deepEqual(got, { clean: true, text: want, conflicts: 0 }, what);
    }
    // Which side is which does not change whether, or how, the edits merge.
    const swapped = merge3(base, theirs, ours);
    assert.equal(swapped.clean, got.clean, `${what}: swapped sides`);
    if (want !== null) assert.equal(swapped.text, want, `${what}: swapped sides`);
  }
});

test("conflicting regions are counted apart, and the clean ones between them are merged", () => {
  const base = "a\nkeep\nb\nkeep\nc\nkeep\nd\n";
  const ours = "A1\nkeep\nb\nkeep\nC1\nkeep\nd\n";
  const theirs = "A2\nkeep\nB\nkeep\nC2\nkeep\nD\n";
  assert.deepEqual(merge3(base, ours, theirs), {
    clean: false,
    text: "A1\nkeep\nB\nkeep\nC1\nkeep\nD\n",
    conflicts: 2,
  });
});

test("long documents with many repeated lines merge, also past the point where edits are searched line by line", () => {
  const paragraphs = Array.from({ length: 3000 }, (_, i) => `paragraph ${i}\n\n`).join("");
  assert.deepEqual(merge3(paragraphs, `new start\n${paragraphs}`, `${paragraphs}new end\n`), {
    clean: true,
    text: `new start\n${paragraphs}new end\n`,
    conflicts: 0,
  });
  // Ours changes every other line of a long list; theirs one line past the last of them, then one among them.
  const list = Array.from({ length: 6000 }, (_, i) => `item ${i}\n`).join("");
  const ours = list.replace(/item (\d*[02468])\n/g, "ITEM $1\n");
  assert.equal(merge3(list, ours, list.replace("item 5999\n", "last\n")).text, ours.replace("item 5999\n", "last\n"));
  const among = merge3(list, ours, list.replace("item 2001\n", "changed\n"));
  if (among.clean) assert.equal(among.text, ours.replace("item 2001\n", "changed\n"));
  else assert.equal(among.text, ours);
});

test("both versions: the user's first, then the other, a blank line apart", () => {
  const cases = [
    ["mine\n", "theirs\n", "mine\n\ntheirs\n"],
    ["mine", "theirs", "mine\n\ntheirs"],
    ["mine\n\n", "theirs\n", "mine\n\ntheirs\n"],
    ["", "theirs\n", "theirs\n"],
    ["mine\n", "", "mine\n"],
  ];
  for (const [ours, theirs, want] of cases)
    assert.equal(bothVersions(ours, theirs), want, JSON.stringify([ours, theirs]));
});
