import { test } from "node:test";
import assert from "node:assert/strict";
import { ChangeSet, Text } from "@codemirror/state";
import { createTabs, readMessage } from "../../src/messages.js";
import { createPreviewSchedule, changedSpan } from "../../src/preview-schedule.js";

test("what one tab sends, another tab reads as the same message", async () => {
  const sender = createTabs();
  const receiver = createTabs();
  const got = [];
  const three = new Promise((resolve) => {
    const note = (entry) => {
      got.push(entry);
      if (got.length === 3) resolve();
    };
    receiver.listen({
      onList: () => note(["list"]),
      onSaved: (name, saved) => note(["saved", name, saved]),
      onDeleted: (name) => note(["deleted", name]),
    });
  });
  try {
    sender.saved({ name: "a b.md", etag: '"v2"', content: "text", extra: "not sent" });
    sender.listChanged();
    sender.deleted("gone");
    await three;
  } finally {
    sender.close();
    receiver.close();
  }
  assert.deepEqual(got, [["saved", "a b.md", { etag: '"v2"', content: "text" }], ["list"], ["deleted", "gone"]]);
});

test("a message this tab does not understand is ignored", () => {
  const cases = [
    null,
    "list",
    { type: "saved", name: "d", etag: '"v"' }, // no content
    { type: "saved", name: "d", etag: 5, content: "x" },
    { type: "deleted" },
    { type: "renamed", name: "d" },
  ];
  for (const data of cases) assert.equal(readMessage(data), null, JSON.stringify(data));
  assert.deepEqual(readMessage({ type: "saved", name: "d", etag: null, content: "" }), {
    type: "saved",
    name: "d",
    etag: null,
    content: "",
  });
});

// Frames run only when the test says the browser painted.
function fakeFrames() {
  let next = 1;
  const due = new Map();
  const later = [];
  return {
    request: (fn) => (due.set(next, fn), next++),
    cancel: (handle) => due.delete(handle),
    later: (fn) => later.push(fn),
    paint() {
      const fns = [...due.values()];
      due.clear();
      for (const fn of fns) fn();
      for (const fn of later.splice(0)) fn();
    },
  };
}

function scheduleOn(text) {
  const calls = [];
  const doc = { text };
  const frames = fakeFrames();
  const schedule = createPreviewSchedule({
    preview: {
      clear: () => calls.push(["clear"]),
      show: (t) => calls.push(["show", t]),
      update: (t, span) => calls.push(["update", t, span]),
      scrollToLine: (line) => calls.push(["scroll", line]),
    },
    text: () => doc.text,
    topLine: () => 7,
    following: () => true,
    frames,
  });
  return { calls, doc, frames, schedule };
}

test("a frame's edits reach the preview as one update spanning all of them", () => {
  const { calls, doc, frames, schedule } = scheduleOn("abcdefghij");
  const first = ChangeSet.of({ from: 1, to: 2, insert: "XY" }, 10); // aXYcdefghij
  const second = ChangeSet.of({ from: 9, insert: "!" }, 11); // aXYcdefgh!ij
  schedule.changed(first);
  schedule.changed(second);
  doc.text = second.apply(first.apply(Text.of([doc.text]))).toString();
  assert.deepEqual(calls, []);
  frames.paint();
  assert.deepEqual(calls, [["update", doc.text, { fromA: 1, toA: 8, toB: 10 }]]);
  assert.equal(changedSpan(ChangeSet.empty(4)), null);
});

test("a document just opened is previewed whole after the first frame, and no edit update comes before", () => {
  const { calls, doc, frames, schedule } = scheduleOn("old");
  schedule.changed(ChangeSet.of({ from: 0, insert: "x" }, 3));
  schedule.opened();
  doc.text = "new text";
  schedule.changed(ChangeSet.of({ from: 0, insert: "y" }, 8));
  schedule.scrolled();
  frames.paint();
  assert.deepEqual(calls, [["clear"], ["show", "new text"]]);
  schedule.scrolled();
  frames.paint();
  assert.deepEqual(calls.at(-1), ["scroll", 7]);
});

test("a flush brings the preview up to the text at once, and the frame then has nothing left to do", () => {
  const { calls, doc, frames, schedule } = scheduleOn("abc");
  schedule.flush();
  assert.deepEqual(calls, [], "nothing pending, nothing done");
  const change = ChangeSet.of({ from: 3, insert: "d" }, 3);
  schedule.changed(change);
  doc.text = "abcd";
  schedule.flush();
  assert.deepEqual(calls, [["update", "abcd", { fromA: 3, toA: 3, toB: 4 }]]);
  frames.paint();
  assert.equal(calls.length, 1, "the frame's update was taken by the flush");
  schedule.changed(ChangeSet.of({ from: 0, insert: "z" }, 4));
  doc.text = "zabcd";
  frames.paint();
  assert.deepEqual(
    calls.at(-1),
    ["update", "zabcd", { fromA: 0, toA: 0, toB: 1 }],
    "later edits follow by frame again",
  );
});

test("inline text past the limit is left plain, in the editor's parse and in the preview", async () => {
  const { parser, GFM } = await import("@lezer/markdown");
  const { plainHugeInline, isHuge, kHugeInline } = await import("../../src/huge-text.js");
  const md = parser.configure([GFM, plainHugeInline]);
  const marked = (text) => {
    const names = new Set();
    md.parse(text).iterate({ enter: (n) => void names.add(n.name) });
    return ["Emphasis", "StrongEmphasis", "InlineCode", "Link"].filter((n) => names.has(n));
  };
  const unit = "a **b** *c* `d` [e](f) ";
  const short = unit.repeat(10);
  const long = unit.repeat(Math.ceil((kHugeInline + 1) / unit.length));
  const cases = [
    // [text, marks found, shown plain in the preview]
    [short, ["Emphasis", "StrongEmphasis", "InlineCode", "Link"], false],
    [long, [], true],
    [`# Title\n\n${short}\n\n${long}`, ["Emphasis", "StrongEmphasis", "InlineCode", "Link"], true],
    // As long in all, but in paragraphs of ordinary length.
    [
      `${short}\n\n`.repeat(Math.ceil(long.length / short.length)),
      ["Emphasis", "StrongEmphasis", "InlineCode", "Link"],
      false,
    ],
  ];
  for (const [text, marks, plain] of cases) {
    assert.deepEqual(marked(text), marks, `${text.length} characters`);
    assert.equal(isHuge(text), plain, `${text.length} characters`);
  }
});

test("an edit of a huge paragraph changes only the pieces around it", async () => {
  const { pieces, repiece, kPiece } = await import("../../src/huge-text.js");
  const text = "words of the paragraph, some longer than others ".repeat(2000);
  const cut = pieces(text)[0].length; // where the first piece ends
  const cases = [
    // [what the edit does, new text, most pieces replaced]
    ["a letter typed in the middle", text.slice(0, 50000) + "x" + text.slice(50000), 1],
    ["a letter typed at a cut", text.slice(0, cut) + "x" + text.slice(cut), 1],
    ["the space at a cut deleted", text.slice(0, cut - 1) + text.slice(cut), 2],
    ["a letter typed at the start", "x" + text, 1],
    ["a letter typed at the end", text + "x", 1],
    ["a long run pasted in the middle", text.slice(0, 30000) + "y".repeat(5 * kPiece) + text.slice(30000), 8],
    ["a stretch deleted", text.slice(0, 20000) + text.slice(40000), 12],
    ["everything deleted", "", 96],
  ];
  const before = pieces(text);
  for (const [what, next, most] of cases) {
    // Where the edit lies, as the preview knows it: the text before and
    // after it is the same.
    let at = 0;
    while (at < text.length && text[at] === next[at]) at += 1;
    let back = 0;
    while (back < text.length - at && back < next.length - at && text.at(-1 - back) === next.at(-1 - back)) back += 1;
    const { from, to, added } = repiece(before, next, {
      from: at,
      to: text.length - back,
      added: next.length - text.length,
    });
    const after = [...before.slice(0, from), ...added, ...before.slice(to)];
    assert.equal(after.join(""), next, `${what}: the pieces hold the new text`);
    assert.ok(Math.max(to - from, added.length) <= most, `${what}: ${to - from} → ${added.length} pieces`);
  }

  // Typing on and on keeps the pieces near their size: none grows past twice
  // it, and letters typed one by one do not make pieces of their own.
  let now = text;
  let list = before;
  for (let i = 0; i < 3000; i += 1) {
    const at = i % 2 === 0 ? now.length : 40000 + (i % 7);
    now = now.slice(0, at) + (i % 5 === 4 ? " " : "z") + now.slice(at);
    const { from, to, added } = repiece(list, now, { from: at, to: at, added: 1 });
    list = [...list.slice(0, from), ...added, ...list.slice(to)];
  }
  assert.equal(list.join(""), now);
  assert.ok(Math.max(...list.map((p) => p.length)) <= 2 * kPiece, "no piece past twice the size");
  assert.ok(list.length <= before.length + 4, `${list.length} pieces for ${before.length} before`);
});
