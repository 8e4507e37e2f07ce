// The editor on a phone-sized screen, and the document list and dialogs by
// keyboard.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import {
  shareServerAndBrowser,
  freshPage,
  editorBox,
  previewRegion,
  putText,
  openDocument,
  screenshot,
} from "./harness.mjs";

const kPhone = { width: 390, height: 844 };
const axeSource = await readFile(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

describe("phone and keyboard", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();
  const long = "A document whose name is far too long for the width of any phone";

  const focusedName = (page) =>
    page.evaluate(() => document.activeElement?.dataset?.name ?? document.activeElement?.tagName);

  test("on a phone: one row of controls, the list behind Documents, the pane in the height left, the title cut short", async () => {
    await putText(env.server, long, "# Long\n\ntext\n");
    await putText(env.server, "short", "# Short\n");
    const { context, page, problems } = await freshPage(env.browser, { viewport: kPhone });
    await openDocument(page, env.server, long);
    const list = page.getByRole("list", { name: "Documents" });
    const toggle = page.getByRole("button", { name: "Documents" });
    assert.equal(await list.isVisible(), false, "the list waits behind its button");
    assert.equal(await toggle.getAttribute("aria-expanded"), "false");
    assert.equal(await page.getByRole("button", { name: "Split" }).isVisible(), false, "no Split button");

    const geometry = await page.evaluate(() => {
      const bar = document.querySelector(".topbar");
      const first = document.getElementById("docs-toggle").getBoundingClientRect();
      const offRow = [...bar.children]
        .filter((e) => !e.classList.contains("topbar-note"))
        .map((e) => ({ e, r: e.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 1 && r.height > 1)
        .filter(({ r }) => r.top >= first.bottom || r.bottom <= first.top)
        .map(({ e }) => e.id || e.className || e.tagName);
      const title = document.getElementById("doc-title");
      return {
        offRow,
        pageWidth: document.documentElement.scrollWidth,
        titleCut: getComputedStyle(title).textOverflow === "ellipsis" && title.scrollWidth > title.clientWidth,
        titleRight: title.getBoundingClientRect().right,
      };
    });
    assert.deepEqual(geometry.offRow, [], "every control on the top bar's one row");
    assert.ok(geometry.pageWidth <= kPhone.width, `the page is ${geometry.pageWidth}px wide`);
    assert.ok(geometry.titleCut && geometry.titleRight <= kPhone.width, JSON.stringify(geometry));
    for (const [button, pane] of [
      ["Editor only", editorBox(page)],
      ["Preview only", previewRegion(page)],
    ]) {
      await page.getByRole("button", { name: button }).click();
      assert.equal(await page.getByRole("button", { name: button }).getAttribute("aria-pressed"), "true");
      const height = await pane.evaluate((e) => e.closest(".pane").getBoundingClientRect().height);
      assert.ok(height >= 0.7 * kPhone.height, `${button}: ${height}px of ${kPhone.height}px`);
    }
    await screenshot(page, "phone.png");

    // The save status has room beside the buttons.
    await page.getByRole("button", { name: "Editor only" }).click();
    await editorBox(page).click();
    await page.keyboard.type("x");
    await page.getByRole("status").filter({ hasText: "Unsaved changes" }).waitFor();
    const status = await page.getByRole("status").evaluate((e) => ({
      clipped: e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1,
      width: e.getBoundingClientRect().width,
    }));
    assert.equal(status.clipped, false, `the status is cut at ${status.width}px`);

    // The list opens over the page with the open document focused; Escape
    // closes it, back to its button; choosing a document closes it too.
    await toggle.click();
    assert.equal(await list.isVisible(), true);
    assert.equal(await toggle.getAttribute("aria-expanded"), "true");
    assert.equal(await focusedName(page), long);
    await screenshot(page, "phone-documents.png");
    await page.keyboard.press("Escape");
    assert.equal(await list.isVisible(), false);
    assert.equal(await focusedName(page), "BUTTON");
    assert.equal(await page.evaluate(() => document.activeElement.id), "docs-toggle");
    await toggle.click();
    await page.mouse.click(kPhone.width - 10, kPhone.height / 2);
    assert.equal(await list.isVisible(), false, "a tap beside the list closes it");
    await toggle.click();
    await page.getByRole("link", { name: "short", exact: true }).click();
    await page.getByRole("heading", { name: "short", exact: true }).waitFor();
    assert.equal(await list.isVisible(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("on a phone, a note about another API origin gets a row of its own under the controls", async () => {
    await putText(env.server, "elsewhere", "# Elsewhere\n");
    const { context, page, problems } = await freshPage(env.browser, { viewport: kPhone });
    const other = env.server.url.replace("127.0.0.1", "localhost");
    await page.goto(`${env.server.url}/?api=${encodeURIComponent(other)}#/elsewhere`);
    await page.getByRole("heading", { name: "elsewhere", exact: true }).waitFor();
    const note = page.getByText(`Documents from ${other}`);
    await note.waitFor();
    const layout = await note.evaluate((n) => {
      const toggle = document.getElementById("docs-toggle").getBoundingClientRect();
      const controls = [...n.parentElement.children].filter((e) => e !== n && e.getBoundingClientRect().width > 1);
      return {
        noteBelow: n.getBoundingClientRect().top >= toggle.bottom,
        noteWhole: n.scrollHeight <= n.clientHeight + 1 && n.getBoundingClientRect().right <= innerWidth,
        offRow: controls.filter((e) => e.getBoundingClientRect().top >= toggle.bottom).map((e) => e.id || e.className),
      };
    });
    assert.deepEqual(layout, { noteBelow: true, noteWhole: true, offRow: [] });
    assert.deepEqual(problems, []);
    await context.close();
  });

  for (const colorScheme of ["light", "dark"]) {
    test(`no serious or critical accessibility violation on a phone, the list open and closed, ${colorScheme} theme`, async () => {
      await putText(env.server, "phone-a11y", "# Phone\n\ntext\n");
      const { context, page, problems } = await freshPage(env.browser, { viewport: kPhone, colorScheme });
      await openDocument(page, env.server, "phone-a11y");
      await page.evaluate(axeSource);
      const serious = () =>
        page.evaluate(async () => {
          const r = await globalThis.axe.run(document, { resultTypes: ["violations"] });
          return r.violations
            .filter((v) => v.impact === "serious" || v.impact === "critical")
            .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(" ")) }));
        });
      await page.getByRole("textbox", { name: "Editor" }).click();
      await page.keyboard.type("x");
      await page.getByText("Unsaved changes").waitFor();
      assert.deepEqual(await serious(), [], "closed");
      await page.getByRole("button", { name: "Documents" }).click();
      assert.deepEqual(await serious(), [], "open");
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  const names = Array.from({ length: 60 }, (_, i) => `doc ${String(i).padStart(2, "0")}`);

  test("the list is one Tab stop moved along by the arrow keys, and the open document is scrolled into view", async () => {
    for (const name of names) await putText(env.server, name, `${name}\n`);
    const { context, page, problems } = await freshPage(env.browser, { viewport: { width: 1280, height: 720 } });
    await openDocument(page, env.server, "doc 55");
    const inView = await page.evaluate(() => {
      const current = document.querySelector("#docs [aria-current]").getBoundingClientRect();
      const side = document.querySelector(".sidebar").getBoundingClientRect();
      return current.top >= side.top && current.bottom <= side.bottom;
    });
    assert.ok(inView, "the open document's item is in view");

    await page.getByRole("searchbox", { name: "Filter documents" }).focus();
    await page.keyboard.press("Tab");
    assert.equal(await focusedName(page), "doc 55", "Tab enters the list at the open document");
    // Other tests' documents share the list: its ends are whatever sorts first and last.
    const listed = await page.evaluate(() => [...document.querySelectorAll("#docs a")].map((a) => a.dataset.name));
    const [first, last] = [listed[0], listed[listed.length - 1]];
    const steps = [
      // [key, item focused after it]
      ["ArrowDown", "doc 56"],
      ["ArrowUp", "doc 55"],
      ["ArrowUp", "doc 54"],
      ["End", last],
      ["ArrowDown", last],
      ["Home", first],
      ["ArrowUp", first],
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focusedName(page), want, key);
    }
    const stops = await page.evaluate(
      () => [...document.querySelectorAll("#docs a")].filter((a) => a.tabIndex >= 0).length,
    );
    assert.equal(stops, 1, "one Tab stop in the list");
    await page.keyboard.press("Tab");
    assert.equal(
      await page.evaluate(() => document.getElementById("docs").contains(document.activeElement)),
      false,
      "Tab leaves the list",
    );
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focusedName(page), first, "and comes back to the item last focused");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a redraw of the list keeps focus where it was, also under the help dialog, which gives it back on closing", async () => {
    const { context, page, problems } = await freshPage(env.browser, { viewport: { width: 1280, height: 720 } });
    await openDocument(page, env.server, "doc 10");
    // Another document appears elsewhere; the window regains focus and the list is drawn again.
    let added = 0;
    async function redraw() {
      const name = `doc 03 new ${++added}`;
      await putText(env.server, name, "new\n");
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await page.getByRole("link", { name, exact: true }).waitFor();
    }
    await page.getByRole("link", { name: "doc 10", exact: true }).focus();
    await page.keyboard.press("ArrowUp");
    assert.equal(await focusedName(page), "doc 09");
    await redraw();
    assert.equal(await focusedName(page), "doc 09", "the focused item stays focused");
    // The focused item's document is deleted elsewhere: focus goes to the item now in its place.
    await putText(env.server, "doc 08 gone", "soon gone\n");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    const gone = page.getByRole("link", { name: "doc 08 gone", exact: true });
    await gone.waitFor();
    await gone.focus();
    await fetch(`${env.server.url}/api/files/${encodeURIComponent("doc 08 gone.md")}`, { method: "DELETE" });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await gone.waitFor({ state: "detached" });
    assert.equal(await focusedName(page), "doc 09", "focus moves to the next item");

    const help = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    const openings = [
      // [how the dialog is opened, how it is closed, focused afterwards]
      ["?", "Escape", "doc 09"],
      ["?", "Close", "doc 09"],
      ["Shortcuts", "Escape", "BUTTON"],
    ];
    for (const [how, close, want] of openings) {
      if (how === "?") await page.keyboard.press("?");
      else await page.getByRole("button", { name: how }).click();
      await help.waitFor();
      await help.getByText("Move along the document list").waitFor();
      await redraw();
      if (close === "Escape") await page.keyboard.press("Escape");
      else await help.getByRole("button", { name: close }).click();
      await help.waitFor({ state: "hidden" });
      assert.equal(await focusedName(page), want, `opened by ${how}, closed by ${close}`);
      if (want === "BUTTON") assert.equal(await page.evaluate(() => document.activeElement.id), "help-button");
      await page.getByRole("link", { name: "doc 09", exact: true }).focus();
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the page names a favicon that is served, and nothing it loads is missing", async () => {
    const { context, page, problems } = await freshPage(env.browser);
    const missing = [];
    // The page's files; an API answer such as 404 "history is not kept" is not a missing file.
    page.on("response", (r) => {
      if (r.status() >= 400 && !new URL(r.url()).pathname.startsWith("/api/")) missing.push(`${r.status()} ${r.url()}`);
    });
    await page.goto(env.server.url);
    await page.getByRole("heading", { name: "Pick a document" }).waitFor();
    const href = await page.evaluate(() => document.querySelector("link[rel~=icon]")?.href ?? null);
    assert.ok(href, "a link to the icon");
    const r = await fetch(href);
    assert.equal(r.status, 200);
    assert.equal(r.headers.get("content-type"), "image/svg+xml");
    assert.match(await r.text(), /<svg[\s>]/);
    assert.deepEqual(missing, []);
    assert.deepEqual(problems, []);
    await context.close();
  });
});
