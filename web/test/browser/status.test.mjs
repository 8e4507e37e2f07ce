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
