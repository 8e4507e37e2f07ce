// The Debian package's copyright file names every package the bundle may
// hold, with the licence the lock file records: a new or updated dependency
// fails here until `node web/tools/copyright.mjs` has written the file again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { copyrightPath, copyrightText } from "../../tools/copyright.mjs";

test("packaging/copyright is what the lock file and the packages' licences give", async () => {
  const committed = await readFile(copyrightPath, "utf8");
  assert.equal(committed, await copyrightText(), "run: node web/tools/copyright.mjs");
});

test("the copyright file is machine-readable: stanzas of fields, a licence text for every licence used", async () => {
  const text = await readFile(copyrightPath, "utf8");
  const stanzas = text.trim().split(/\n\n/);
  assert.match(stanzas[0], /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n/);
  const used = new Set();
  const defined = new Set();
  for (const stanza of stanzas) {
    for (const line of stanza.split("\n")) assert.match(line, /^([A-Z][A-Za-z-]*: .*| .+)$/, line);
    const licence = /^License: (.+)$/m.exec(stanza)?.[1];
    if (/^Files: /m.test(stanza)) {
      assert.ok(licence, stanza);
      for (const l of licence.split(/ OR | AND /)) used.add(l);
    } else if (licence) {
      defined.add(licence);
    }
  }
  assert.deepEqual([...used].sort(), [...defined].sort());
});
