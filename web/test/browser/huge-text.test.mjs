// A paragraph too long to mark up at typing speed (a line of 30,000
// characters): the document opens with that line as plain text, unwrapped,
// typing inside it is saved and reaches the preview, and once the line is
// gone the document is markdown again.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  shareServerAndBrowser,
  freshPage,
  editorBox,
  previewRegion,
  waitForStatus,
  serverText,
  putText,
  openDocument,
} from "./harness.mjs";

const unit = "words with **bold** and `code` ";
const half = unit.repeat(Math.ceil(15000 / unit.length));
const line = `${half}needle ${half}the end`;
// Where two long texts first differ, for a failure's message.
function differ(a, b) {
  let i = 0;
  while (i < a.length && a[i] === b[i]) i += 1;
  return a === b
    ? ""
    : `differ at ${i}: ${JSON.stringify(a.slice(i - 10, i + 30))} / ${JSON.stringify(b.slice(i - 10, i + 30))}`;
}
// The text the server holds once it holds want (or after 15 s).
async function savedText(server, want) {
  let saved = null;
  for (const deadline = Date.now() + 15000; Date.now() < deadline;) {
    saved = await serverText(server, "huge");
    if (saved === want) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return saved;
}
const text = `# Title\n\n${line}\n\nafter *that*\n`;

describe("a huge paragraph", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();

  test("opens as plain text, takes typing that is saved and previewed, and is markdown again once gone", async () => {
    assert.ok(line.length > 30000);
    await putText(env.server, "huge", text);
    const { context, page, problems } = await freshPage(env.browser, { viewport: { width: 1400, height: 900 } });
    await openDocument(page, env.server, "huge");
    const editor = editorBox(page);
    const preview = previewRegion(page);
    const hugeText = preview.locator(".huge-text");

    // Plain and unwrapped in the editor; in the preview the paragraph is its
    // text as written, and the rest is markdown.
    await hugeText.waitFor();
    const shown = async () => (await hugeText.textContent()).trimEnd();
    assert.ok((await shown()) === line, `the preview shows the line as written: ${differ(await shown(), line)}`);
    await preview.getByRole("heading", { name: "Title" }).waitFor();
    await preview.locator("em", { hasText: "that" }).waitFor();
    assert.equal(await preview.locator("strong").count(), 0, "nothing in the paragraph is marked up");
    assert.equal(await page.locator(".cm-content.cm-lineWrapping").count(), 0, "the editor does not wrap");
    assert.equal(await editor.locator(".tok-heading, .tok-strong").count(), 0, "no markdown colours");

    // Typing in the middle of the line (found with the editor's search).
    await editor.click();
    await page.keyboard.press("Control+f");
    await page.getByRole("textbox", { name: "Find" }).waitFor();
    await page.keyboard.type("needle");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Escape");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.type(" typed here");
    const typed = `${half}needle typed here ${half}the end`;
    const want = `# Title\n\n${typed}\n\nafter *that*\n`;
    const saved = await savedText(env.server, want);
    assert.ok(saved === want, `saved: ${differ(saved, want)}`);
    await page.waitForFunction(
      (want) => document.querySelector("#preview .huge-text")?.textContent.trimEnd() === want,
      typed,
      { timeout: 10000 },
    );
    // Typing at the end of the line, and deleting, reach the preview too.
    await page.keyboard.press("End");
    await page.keyboard.type(" really");
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Backspace");
    await page.waitForFunction(
      (want) => document.querySelector("#preview .huge-text")?.textContent.trimEnd() === want,
      `${typed} rea`,
      { timeout: 10000 },
    );

    // The line taken out: markdown again, in the editor and in the preview.
    await page.keyboard.press("Home");
    await page.keyboard.press("Shift+End");
    await page.keyboard.type("now **bold**");
    await preview.locator("strong", { hasText: "bold" }).waitFor();
    assert.equal(await hugeText.count(), 0);
    await editor.locator(".tok-strong", { hasText: "bold" }).waitFor();
    await editor.locator(".tok-heading", { hasText: "Title" }).waitFor();
    assert.equal(await page.locator(".cm-content.cm-lineWrapping").count(), 1, "the editor wraps again");
    assert.equal(
      await savedText(env.server, "# Title\n\nnow **bold**\n\nafter *that*\n"),
      "# Title\n\nnow **bold**\n\nafter *that*\n",
    );
    await waitForStatus(page, "Saved", 15000);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
