import { test } from "node:test";
import assert from "node:assert/strict";
import { relativeAge, formatSize, describeVersion } from "../../src/history.js";
import { historyPathFor, historyOff } from "../../src/api.js";

test("an age reads in the largest whole unit it has reached", () => {
  const now = Date.parse("2026-12-21T12:00:00Z");
  const cases = [
    [0, "just now"],
    [59 * 1000, "just now"],
    [60 * 1000, "1 minute ago"],
    [5 * 60 * 1000 + 59 * 1000, "5 minutes ago"],
    [3600 * 1000, "1 hour ago"],
    [47 * 3600 * 1000, "1 day ago"],
    [48 * 3600 * 1000, "2 days ago"],
    [8 * 24 * 3600 * 1000, "1 week ago"],
    [89 * 24 * 3600 * 1000, "2 months ago"],
    // a clock a little ahead of the server's
    [-5000, "just now"],
  ];
  for (const [ago, words] of cases) assert.equal(relativeAge(now - ago, now), words, `${ago} ms`);
});

test("sizes read in bytes, KiB or MiB", () => {
  const cases = [
    [0, "0 bytes"],
    [1, "1 byte"],
    [1023, "1023 bytes"],
    [1024, "1.0 KiB"],
    [1536, "1.5 KiB"],
    [5 * 1024 * 1024, "5.0 MiB"],
  ];
  for (const [bytes, words] of cases) assert.equal(formatSize(bytes), words);
});

test("a version shows the reader's local time of the UTC time it was kept", () => {
  const format = new Intl.DateTimeFormat("en-GB", { timeZone: "Asia/Tokyo", dateStyle: "short", timeStyle: "short" });
  const d = describeVersion({ time: "2026-12-21T23:30:00Z", size: 2048 }, Date.parse("2026-12-22T01:30:00Z"), format);
  assert.deepEqual(d, { when: "22/12/2026, 08:30", size: "2.0 KiB", age: "2 hours ago" });
});

test("only the server's own words mean that no history is kept", () => {
  assert.equal(historyOff({ ok: false, status: 404, error: "history is not kept" }), true);
  assert.equal(historyOff({ ok: false, status: 404, error: null }), false);
  assert.equal(historyOff({ ok: false, status: 0, error: "fetch failed" }), false);
  assert.equal(historyOff({ ok: true, status: 200, error: null }), false);
});

test("history paths carry the name as the file API's do, with one .md", () => {
  assert.equal(historyPathFor("."), "/api/history/..md");
  assert.equal(historyPathFor("a.md"), "/api/history/a.md.md");
  assert.equal(historyPathFor("50% #1 ?"), "/api/history/50%25%20%231%20%3F.md");
  assert.equal(historyPathFor("x", "2026-12-21T10-00-00_000000Z"), "/api/history/x.md/2026-12-21T10-00-00_000000Z");
});
