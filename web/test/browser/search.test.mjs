// Search across documents and the open document's backlinks, in Chromium
// against the real server.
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
  screenshot,
} from "./harness.mjs";

const results = (page) => page.getByRole("list", { name: "Search results" });
const searchBox = (page) => page.getByRole("searchbox", { name: "Search documents" });

describe("search", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();

  test("typing searches every document; choosing a result selects its first match in editor and preview", async () => {
    const filler = Array.from({ length: 300 }, (_, i) => `Line ${i} of plain filler text.`).join("\n\n");
    await putText(env.server, "menu", `# Menu\n\n${filler}\n\nThe Café opens at nine.\n\nMore café later.\n`);
    await putText(env.server, "other", "nothing to see");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "other");
    await page.keyboard.press("Control+Shift+F");
    await searchBox(page).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Search documents");
    await searchBox(page).pressSequentially("CAFE");
    const item = results(page).getByRole("listitem");
    await item.first().waitFor();
    assert.equal(await item.count(), 1);
    assert.match(await item.first().textContent(), /^menu.*The Café opens at nine\..*More café later\./);
    assert.deepEqual(await item.first().locator("mark").allTextContents(), ["Café", "café"]);
    await screenshot(page, "search-results.png");

    await item.first().getByRole("button").click();
    await page.getByRole("heading", { name: "menu", exact: true }).waitFor();
    assert.equal(new URL(page.url()).hash, "#/menu");
    // The selection is the first "Café": typing replaces it.
    await page.keyboard.type("Bistro");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    assert.match(await serverText(env.server, "menu"), /The Bistro opens at nine\.\n\nMore café later\.\n$/);
    // Both panes show the match, far below their tops.
    const line = editorBox(page).locator(".cm-line", { hasText: "The Bistro opens" });
    assert.ok(await line.isVisible());
    const para = previewRegion(page).locator("p", { hasText: "opens at nine" });
    await page.waitForFunction(() => (document.getElementById("preview")?.scrollTop ?? 0) > 1000);
    const [box, pane] = [await para.boundingBox(), await previewRegion(page).boundingBox()];
    assert.ok(box && pane && box.y >= pane.y - 1 && box.y < pane.y + pane.height, "the match is in the preview");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the Search button opens the box; no match and a failed search say so and leave the document alone", async () => {
    await putText(env.server, "kept open", "Some text that stays.");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "kept open");
    await page.getByRole("button", { name: "Search", exact: true }).click();
    await searchBox(page).fill("xylophonic");
    await page.getByText("No document contains xylophonic").waitFor();
    assert.equal(await results(page).getByRole("listitem").count(), 0);

    await page.route("**/api/search?**", (route) =>
      route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"failed to search files"}\n' }),
    );
    await searchBox(page).fill("stays");
    await page.getByText("The search failed (500: failed to search files).").waitFor();
    assert.equal(await editorBox(page).textContent(), "Some text that stays.");
    assert.equal(await page.getByRole("status").textContent(), "Saved");
    assert.equal(new URL(page.url()).hash, "#/kept%20open");
    // The filter box still filters names only.
    await page.getByRole("searchbox", { name: "Filter documents" }).fill("kept");
    assert.deepEqual(await page.getByRole("list", { name: "Documents" }).getByRole("listitem").allTextContents(), [
      "kept open",
    ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a newer query aborts a slower older one, whose answer never shows", async () => {
    await putText(env.server, "quick", "quokka");
    await putText(env.server, "slow", "sloth");
    const { context, page, problems } = await freshPage(env.browser);
    await page.goto(`${env.server.url}/`);
    let slowSeen = false;
    await page.route("**/api/search?**", async (route) => {
      if (new URL(route.request().url()).searchParams.get("q") === "sloth") {
        slowSeen = true;
        await new Promise((r) => setTimeout(r, 1500));
      }
      await route.continue().catch(() => {});
    });
    await page.keyboard.press("Control+Shift+F");
    await searchBox(page).fill("sloth");
    while (!slowSeen) await new Promise((r) => setTimeout(r, 20));
    await searchBox(page).fill("quokka");
    await results(page).getByRole("listitem").filter({ hasText: "quick" }).waitFor();
    await new Promise((r) => setTimeout(r, 2000));
    assert.deepEqual(await results(page).getByRole("listitem").allTextContents(), ["quick1quokka"]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Backlinks lists the documents linking to the open one, each opening it", async () => {
    await putText(env.server, "target", "# Target\n");
    await putText(env.server, "wiki", "See [[target]].");
    await putText(env.server, "aliased", "Or [[target|the goal]].");
    await putText(env.server, "deep", "A [deep link](#/target) here.");
    await putText(env.server, "file", "A [file link](target.md).");
    await putText(env.server, "mention", "The word target, no link.");
    await putText(env.server, "near", "[[targets]] and [[Target]] are others.");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "target");
    const region = page.getByRole("region", { name: "Backlinks" });
    await region.getByRole("button").first().waitFor();
    assert.deepEqual(await region.getByRole("button").allTextContents(), ["aliased", "deep", "file", "wiki"]);
    await region.getByRole("button", { name: "wiki" }).click();
    await page.getByRole("heading", { name: "wiki", exact: true }).waitFor();
    assert.equal(new URL(page.url()).hash, "#/wiki");
    await page.getByText("No document links here.").waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });
});
