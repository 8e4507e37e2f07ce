// Another writer changes the document under an open page: the page's next
// save is refused (412) and the page merges, or shows both versions.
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

describe("conflicts", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();

  async function opened(name, text) {
    await putText(env.server, name, text);
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, name);
    return { context, page, problems };
  }

  test("a change elsewhere on other lines is merged and saved, and the user is told", async () => {
    const { context, page, problems } = await opened("merge-clean", "one\ntwo\nthree\n");
    await putText(env.server, "merge-clean", "ONE\ntwo\nthree\n");
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("four\n");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    await page.getByText("Merged with changes saved elsewhere.").waitFor();
    assert.equal(await serverText(env.server, "merge-clean"), "ONE\ntwo\nthree\nfour\n");
    assert.match(await editorBox(page).textContent(), /ONE/);
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const [pick, expected] of [
    ["Save my version", "one\nmine\nthree\n"],
    ["Take the other version", "one\ntheirs\nthree\n"],
  ]) {
    test(`overlapping changes show both versions; "${pick}" decides`, async () => {
      const { context, page, problems } = await opened("merge-conflict", "one\ntwo\nthree\n");
      await putText(env.server, "merge-conflict", "one\ntheirs\nthree\n");
      await editorBox(page).click();
      await page.keyboard.press("Control+Home");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Shift+End");
      await page.keyboard.type("mine");
      await page.keyboard.press("Control+s");
      await waitForStatus(page, "Conflict");
      const ours = page.getByRole("textbox", { name: "Your version" });
      const theirs = page.getByRole("textbox", { name: "Version saved elsewhere" });
      assert.match(await ours.textContent(), /mine/);
      assert.match(await theirs.textContent(), /theirs/);
      assert.equal(await serverText(env.server, "merge-conflict"), "one\ntheirs\nthree\n", "nothing overwritten yet");
      await page.getByRole("button", { name: pick }).click();
      await waitForStatus(page, "Saved");
      assert.equal(await serverText(env.server, "merge-conflict"), expected);
      const shown = await editorBox(page).textContent();
      assert.ok(
        shown.includes(expected.split("\n")[1]) && !shown.includes(pick === "Save my version" ? "theirs" : "mine"),
        shown,
      );
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  test("a document deleted elsewhere can be saved again under its name", async () => {
    const { context, page, problems } = await opened("gone", "still here\n");
    await fetch(`${env.server.url}/api/files/gone`, { method: "DELETE" });
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("and more\n");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Conflict");
    await page.getByText("This document was deleted elsewhere.", { exact: false }).first().waitFor();
    await page.getByRole("button", { name: "Save it again" }).click();
    await waitForStatus(page, "Saved");
    assert.equal(await serverText(env.server, "gone"), "still here\nand more\n");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a change on disk is noticed when the page regains focus", async () => {
    const { context, page, problems } = await opened("focus", "before\n");
    await putText(env.server, "focus", "after\n");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForFunction(() => document.querySelector(".cm-content")?.textContent.includes("after"), null, {
      timeout: 5000,
    });
    await page.getByText("Reloaded: the document was changed elsewhere.").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
