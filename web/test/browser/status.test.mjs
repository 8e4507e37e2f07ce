// The save status, the find panel, and what the page does when a document
// changes or disappears elsewhere while it is open.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  shareServerAndBrowser,
  freshPage,
  editorBox,
  waitForStatus,
  serverText,
  putText,
  openDocument,
} from "./harness.mjs";

describe("status and conflicts", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();

  async function opened(name, text, options = {}) {
    await putText(env.server, name, text);
    const { context, page, problems } = await freshPage(env.browser, options);
    await openDocument(page, env.server, name);
    return { context, page, problems };
  }

  const editorText = (page) =>
    page.evaluate(() => [...document.querySelectorAll("#editor-pane .cm-line")].map((l) => l.textContent).join("\n"));

  // Puts the cursor at the end of the given line (1-based) of the editor.
  async function endOfLine(page, line) {
    await editorBox(page).click();
    await page.keyboard.press("Control+Home");
    for (let i = 1; i < line; i++) await page.keyboard.press("ArrowDown");
    await page.keyboard.press("End");
  }

  test("only Offline, Conflict and Save failed are shown in the alarm colour; no status while no document is open", async () => {
    await putText(env.server, "calm", "calm\n");
    const { context, page, problems } = await freshPage(env.browser);
    await page.goto(env.server.url);
    await page.getByRole("heading", { name: "Pick a document" }).waitFor();
    assert.equal(await page.getByRole("status").textContent(), "");
    await openDocument(page, env.server, "calm");
    const status = page.getByRole("status");
    const look = () => status.evaluate((e) => `${getComputedStyle(e).color} ${getComputedStyle(e).fontWeight}`);
    const danger = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--danger)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });
    await waitForStatus(page, "Saved");
    const calm = await look();
    assert.ok(!calm.startsWith(`${danger} `), calm);

    // Saves wait for the test's word: held, refused as a network failure, or refused by the server.
    let answer = null;
    let release = () => {};
    await page.route("**/api/files/**", async (route) => {
      if (route.request().method() !== "PUT") return route.continue();
      if (answer === "hold") await new Promise((r) => (release = r));
      if (answer === "offline") return route.abort("connectionrefused");
      if (answer === "fail")
        return route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"disk full"}' });
      return route.continue();
    });
    await editorBox(page).click();
    answer = "hold";
    await page.keyboard.type("x");
    await waitForStatus(page, "Unsaved changes");
    assert.equal(await look(), calm, "Unsaved changes");
    await waitForStatus(page, "Saving…");
    assert.equal(await look(), calm, "Saving…");
    answer = "offline";
    release();
    await waitForStatus(page, "Offline");
    assert.ok((await look()).startsWith(`${danger} `), "Offline");
    answer = "fail";
    await page.keyboard.type("y");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Save failed");
    assert.ok((await look()).startsWith(`${danger} `), "Save failed");
    answer = null;
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    assert.equal(await look(), calm);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("edits elsewhere on the neighbouring line, or in another word of the same line, merge without asking", async () => {
    const cases = [
      // [name, base, theirs, line to type at, typed, merged]
      ["merge-neighbour", "one\ntwo\nthree\n", "one\ntwo\nTHREE\n", 2, " more", "one\ntwo more\nTHREE\n"],
      ["merge-words", "alpha beta gamma\n", "ALPHA beta gamma\n", 1, " delta", "ALPHA beta gamma delta\n"],
    ];
    for (const [name, base, theirs, line, typed, merged] of cases) {
      const { context, page, problems } = await opened(name, base);
      await putText(env.server, name, theirs);
      await endOfLine(page, line);
      await page.keyboard.type(typed);
      await page.keyboard.press("Control+s");
      await waitForStatus(page, "Saved");
      await page.getByText("Merged with changes saved elsewhere.").waitFor();
      assert.equal(await serverText(env.server, name), merged, name);
      assert.equal(await editorText(page), merged);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });
});
