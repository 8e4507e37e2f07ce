import { test } from "node:test";
import assert from "node:assert/strict";
import { createApi, describe } from "../../src/api.js";
import { createSession, Status } from "../../src/session.js";
import { fakeServer, fakeTimers, fakeJournal, settle } from "./fakes.mjs";

// A session on document "d" that starts from what the fake server holds.
async function open(server, { conditional = true, journal = fakeJournal() } = {}) {
  const api = createApi({ fetch: server.fetch, sameOrigin: conditional });
  const timers = fakeTimers();
  const seen = { statuses: [], texts: [], conflicts: [], notices: [], saved: [] };
  const r = await api.get("d");
  const session = createSession({
    api,
    name: "d",
    content: r.data.content,
    etag: r.etag,
    journal,
    timers,
    onStatus: (s) => seen.statuses.push(s),
    onText: (t) => seen.texts.push(t),
    onConflict: (c) => seen.conflicts.push(c),
    onNotice: (n) => seen.notices.push(n),
    onSaved: (s) => seen.saved.push(s),
  });
  return { api, session, timers, seen, journal };
}

const puts = (server) => server.calls.filter((c) => c.method === "PUT");

test("the API client sends conditions only to its own origin and answers values, not exceptions", async () => {
  const server = fakeServer({ d: "x" });
  const same = createApi({ fetch: server.fetch });
  const r = await same.put("d", "y", { ifMatch: '"v1"' });
  assert.equal(r.status, 200);
  assert.equal(r.etag, '"v2"');
  assert.equal(server.calls.at(-1).headers["If-Match"], '"v1"');
  assert.equal(server.calls.at(-1).headers["Content-Type"], "application/json");

  const cross = createApi({ fetch: server.fetch, base: "http://127.0.0.1:9", sameOrigin: false });
  await cross.put("d", "z", { ifMatch: '"v2"' });
  await cross.create("e", "");
  for (const call of server.calls.slice(-2)) {
    assert.deepEqual(Object.keys(call.headers), ["Content-Type"]);
    assert.ok(call.url.startsWith("http://127.0.0.1:9/api/files"));
  }

  assert.equal((await same.get("a/b c")).status, 404);
  assert.equal(server.calls.at(-1).url, "/api/files/a%2Fb%20c.md");
  assert.deepEqual((await createApi({ fetch: fakeServer().fetch }).list()).data, [], "null listing");
  server.down = true;
  const down = await same.get("d");
  assert.equal(down.status, 0);
  assert.equal(describe(down), "The server cannot be reached.");
  server.down = false;

  const cases = [
    [{ ok: false, status: 400, error: "name is required" }, "The server refused the request: name is required."],
    [{ ok: false, status: 404, error: "file not found" }, "The document does not exist."],
    [{ ok: false, status: 412, error: "document exists" }, "A document with this name already exists."],
    [{ ok: false, status: 412, error: "document changed" }, "The document was changed elsewhere."],
    [{ ok: false, status: 500, error: "failed to update file" }, "The server failed: failed to update file."],
  ];
  for (const [result, want] of cases) assert.equal(describe(result), want);
});

test("autosave waits for typing to stop; edits made during a save follow it", async () => {
  const server = fakeServer({ d: "" });
  const { session, timers, seen } = await open(server);
  session.edit("a");
  await timers.advance(500);
  session.edit("ab");
  await timers.advance(900);
  assert.equal(puts(server).length, 0, "still typing");
  assert.equal(session.status, Status.unsaved);
  await timers.advance(200);
  assert.equal(puts(server).length, 1);
  assert.equal(server.store.get("d").content, "ab");
  assert.equal(session.status, Status.saved);

  session.edit("abc");
  const first = session.save();
  session.edit("abcd"); // typed while that save is in flight
  const second = session.save();
  await Promise.all([first, second]);
  assert.equal(server.store.get("d").content, "abcd");
  assert.equal(session.status, Status.saved);
  assert.deepEqual(
    puts(server).map((c) => c.headers["If-Match"]),
    ['"v1"', '"v2"', '"v3"'],
    "each save names the version it replaces",
  );
  assert.equal(timers.pending, 0, "no autosave left over");
  assert.equal(seen.saved.at(-1).etag, '"v4"');
});

test("a failed save keeps the text, says so, and goes through later", async () => {
  const journal = fakeJournal();
  const server = fakeServer({ d: "old" });
  const { session, timers, seen } = await open(server, { journal });
  server.down = true;
  session.edit("new words");
  await timers.advance(1000);
  assert.equal(session.status, Status.offline);
  assert.equal(journal.map.get("d").text, "new words");
  assert.equal(journal.map.get("d").etag, '"v1"');
  await timers.advance(3000);
  assert.equal(session.status, Status.offline, "retries while down");
  server.down = false;
  await timers.advance(10000);
  assert.equal(session.status, Status.saved);
  assert.equal(server.store.get("d").content, "new words");
  assert.equal(journal.map.has("d"), false, "journal cleared once saved");

  server.failNext(500);
  session.edit("more");
  await timers.advance(1000);
  assert.equal(session.status, Status.failed);
  assert.ok(seen.statuses.includes(Status.failed));
  assert.equal(session.text, "more");
  await session.save();
  assert.equal(session.status, Status.saved);
  assert.equal(server.store.get("d").content, "more");
});

test("a save refused because the document changed is merged or shown, never overwriting", async () => {
  const cases = [
    {
      name: "clean merge",
      theirs: "ONE\ntwo\nthree\n",
      ours: "one\ntwo\nTHREE\n",
      stored: "ONE\ntwo\nTHREE\n",
      status: Status.saved,
    },
    {
      name: "conflict",
      theirs: "one\ntheirs\nthree\n",
      ours: "one\nours\nthree\n",
      stored: "one\ntheirs\nthree\n",
      status: Status.conflict,
    },
  ];
  for (const c of cases) {
    const server = fakeServer({ d: "one\ntwo\nthree\n" });
    const { session, timers, seen } = await open(server);
    server.write("d", c.theirs);
    session.edit(c.ours);
    await timers.advance(1000);
    assert.equal(session.status, c.status, c.name);
    assert.equal(server.store.get("d").content, c.stored, c.name);
    if (c.status === Status.saved) {
      assert.equal(seen.texts.at(-1), c.stored, "editor shows the merge");
      assert.deepEqual(seen.notices, ["Merged with changes saved elsewhere."]);
    } else {
      assert.deepEqual(
        { ours: seen.conflicts[0].ours, theirs: seen.conflicts[0].theirs },
        { ours: c.ours, theirs: c.theirs },
      );
      session.edit("typed during the conflict\n");
      await timers.advance(5000);
      assert.equal(server.store.get("d").content, c.theirs, "no save while unresolved");
      await session.resolve("one\nboth\nthree\n");
      assert.equal(server.store.get("d").content, "one\nboth\nthree\n");
      assert.equal(session.status, Status.saved);
    }
  }
});

test("a document deleted elsewhere can be saved again under its name", async () => {
  const server = fakeServer({ d: "text" });
  const { session, timers, seen } = await open(server);
  server.store.delete("d");
  session.edit("text and more");
  await timers.advance(1000);
  assert.equal(session.status, Status.conflict);
  assert.equal(seen.conflicts[0].deleted, true);
  await session.resolve(session.text);
  assert.equal(server.store.get("d").content, "text and more");
  assert.equal(puts(server).at(-1).headers["If-None-Match"], "*");
});

test("news from another tab or from the server reloads or merges", async () => {
  const server = fakeServer({ d: "a\nb\nc\n" });
  const { session, timers, seen } = await open(server);
  // Untouched here: take theirs.
  server.write("d", "a\nb\nc\nd\n");
  session.remoteSaved({ etag: server.tag("d"), content: "a\nb\nc\nd\n" });
  await settle();
  assert.equal(seen.texts.at(-1), "a\nb\nc\nd\n");
  assert.equal(session.status, Status.saved);
  assert.equal(puts(server).length, 0, "nothing to save back");

  // Edited here: merge and save the merge.
  session.edit("A\nb\nc\nd\n");
  server.write("d", "a\nb\nc\nd\ne\n");
  const before = server.calls.length;
  await session.check();
  await timers.advance(0);
  assert.equal(server.calls[before].headers["If-None-Match"], '"v2"');
  assert.equal(server.store.get("d").content, "A\nb\nc\nd\ne\n");

  // Nothing changed: a 304 and no reload.
  const texts = seen.texts.length;
  await session.check();
  assert.equal(server.calls.at(-1).headers["If-None-Match"], server.tag("d"));
  assert.equal(seen.texts.length, texts);
});

test("edits kept from an earlier visit are replayed over the version they were made on", async () => {
  const cases = [
    { name: "server unchanged", server: "base\n", stored: "base\nmine\n", conditional: true },
    { name: "server moved on", server: "theirs\nbase\n", stored: "theirs\nbase\nmine\n", conditional: true },
    { name: "no conditions", server: "theirs\nbase\n", stored: "theirs\nbase\nmine\n", conditional: false },
  ];
  for (const c of cases) {
    const server = fakeServer({ d: "base\n" });
    const entry = { text: "base\nmine\n", base: "base\n", etag: server.tag("d") };
    if (c.server !== "base\n") server.write("d", c.server);
    const { session } = await open(server, { conditional: c.conditional });
    await session.restore(entry);
    await settle();
    assert.equal(server.store.get("d").content, c.stored, c.name);
    assert.equal(session.status, Status.saved, c.name);
  }
});

test("offline, the reason says where the edits are kept", async () => {
  for (const [lasting, where] of [
    [true, "kept in this browser."],
    [false, "kept in this tab only, until it closes."],
  ]) {
    const server = fakeServer({ d: "old" });
    const api = createApi({ fetch: server.fetch });
    const timers = fakeTimers();
    const messages = [];
    const session = createSession({
      api,
      name: "d",
      content: "old",
      etag: '"v1"',
      journal: { ...fakeJournal(), lasting },
      timers,
      onStatus: (status, message) => messages.push([status, message]),
    });
    server.down = true;
    session.edit("new");
    await timers.advance(1000);
    const [status, message] = messages.at(-1);
    assert.equal(status, Status.offline);
    assert.ok(message.endsWith(where), message);
  }
});
