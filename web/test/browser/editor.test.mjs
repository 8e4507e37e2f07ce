// The editor end to end: create, type, preview, save, reload, keyboard-only
// use, deep links, the document actions, sanitising and accessibility.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { createRequire } from "node:module";
import {
  shareServerAndBrowser,
  freshPage,
  startServer,
  screenshot,
  editorBox,
  previewRegion,
  waitForStatus,
  serverText,
  putText,
  openDocument,
} from "./harness.mjs";

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve("axe-core/axe.min.js"), "utf8");

describe("editor", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();

  test("an empty directory invites a first document; typing autosaves, previews, and survives a reload", async () => {
    const { context, page, problems } = await freshPage(env.browser);
    await page.goto(`${env.server.url}/`);
    await page.getByRole("heading", { name: "No documents yet" }).waitFor();
    await page.getByRole("button", { name: "New document" }).click();
    await page.getByRole("textbox", { name: "Document name" }).fill("first");
    await page.getByRole("button", { name: "Create" }).click();
    await editorBox(page).click();
    assert.equal(new URL(page.url()).hash, "#/first");
    await page.keyboard.type("# Title\n\nSome **bold** text\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
    await previewRegion(page).getByRole("heading", { name: "Title" }).waitFor();
    await previewRegion(page).locator("strong", { hasText: "bold" }).waitFor();
    await previewRegion(page).getByRole("table").waitFor();
    assert.equal(await page.getByRole("status").textContent(), "Unsaved changes");
    await waitForStatus(page, "Saved", 5000);
    assert.equal(
      await serverText(env.server, "first"),
      "# Title\n\nSome **bold** text\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
    );
    await page.reload();
    await editorBox(page).waitFor();
    assert.match(await editorBox(page).textContent(), /Some \*\*bold\*\* text/);
    assert.deepEqual(await page.getByRole("list", { name: "Documents" }).getByRole("listitem").allTextContents(), [
      "first",
    ]);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Ctrl+S saves at once, without waiting for the pause", async () => {
    await putText(env.server, "quick", "");
    const { context, page, problems } = await freshPage(env.browser);
    // The keys the page is given and the PUTs it sends, on the page's own clock.
    await page.addInitScript(() => {
      const seen = { keys: [], puts: [] };
      Object.assign(window, { __seen: seen });
      addEventListener("keydown", (e) => seen.keys.push({ key: e.key, ctrl: e.ctrlKey, at: e.timeStamp }), true);
      const send = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (init?.method === "PUT") seen.puts.push(performance.now());
        return send(input, init);
      };
    });
    await openDocument(page, env.server, "quick");
    await editorBox(page).click();
    await page.keyboard.type("saved by hand");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved", 15000);
    assert.equal(await serverText(env.server, "quick"), "saved by hand");
    // One PUT, sent on Ctrl+S and sooner after the last letter than the
    // pause before an autosave (a second) could have ended.
    const { keys, puts } = await page.evaluate(() => window["__seen"]);
    const save = keys.find((k) => k.key === "s" && k.ctrl);
    const lastLetter = keys.filter((k) => k.key === "d" && !k.ctrl).at(-1);
    assert.equal(puts.length, 1, "one save");
    assert.ok(puts[0] >= save.at, "the save went out on Ctrl+S");
    assert.ok(puts[0] - lastLetter.at < 1000, `the save went out ${puts[0] - lastLetter.at} ms after the last letter`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("from the empty state to a saved document with the keyboard alone", async () => {
    const empty = await startServer();
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await page.goto(`${empty.url}/`);
      await page.getByRole("heading", { name: "No documents yet" }).waitFor();
      // Tab until the empty state's action has focus.
      let focused = "";
      for (let i = 0; i < 20 && focused !== "New document"; i += 1) {
        await page.keyboard.press("Tab");
        focused = await page.evaluate(() => document.activeElement?.textContent ?? "");
      }
      assert.equal(focused, "New document");
      await page.keyboard.press("Enter");
      await page.keyboard.type("a/b");
      await page.keyboard.press("Enter");
      await page.getByRole("alert").filter({ hasText: "A name cannot contain / or \\." }).waitFor();
      await page.keyboard.press("Control+a");
      await page.keyboard.type("by keys");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Editor", null, {
        timeout: 3000,
      });
      await page.keyboard.type("typed without a mouse");
      await page.keyboard.press("Control+s");
      await waitForStatus(page, "Saved");
      assert.equal(await readFile(path.join(empty.dataDir, "by keys.md"), "utf8"), "typed without a mouse");
      // No trap: Escape then Tab leaves the editor; Tab alone stays out of it.
      await editorBox(page).click();
      await page.keyboard.press("Escape");
      await page.keyboard.press("Tab");
      assert.notEqual(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Editor");
      // The help dialog lists the shortcuts and closes with Escape.
      await page.keyboard.press("?");
      const help = page.getByRole("dialog", { name: "Keyboard shortcuts" });
      await help.getByRole("cell", { name: "New document" }).waitFor();
      await page.keyboard.press("Escape");
      await help.waitFor({ state: "hidden" });
      await page.keyboard.press("Alt+Shift+N");
      await page.getByRole("textbox", { name: "Document name" }).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await empty.close();
    }
  });

  test("the URL names the open document: reload, back and forward", async () => {
    await putText(env.server, "alpha", "# Alpha\n");
    await putText(env.server, "beta doc", "# Beta\n");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "alpha");
    await page.getByRole("link", { name: "beta doc" }).click();
    await previewRegion(page).getByRole("heading", { name: "Beta" }).waitFor();
    assert.equal(new URL(page.url()).hash, "#/beta%20doc");
    await page.goBack();
    await previewRegion(page).getByRole("heading", { name: "Alpha" }).waitFor();
    await page.goForward();
    await previewRegion(page).getByRole("heading", { name: "Beta" }).waitFor();
    await page.reload();
    await previewRegion(page).getByRole("heading", { name: "Beta" }).waitFor();
    await page.getByRole("searchbox", { name: "Filter documents" }).fill("alp");
    assert.deepEqual(await page.getByRole("list", { name: "Documents" }).getByRole("listitem").allTextContents(), [
      "alpha",
    ]);
    // A link to a document that is not there says so where the document would be.
    await page.goto(`${env.server.url}/#/missing`);
    await page.getByText("Could not open “missing”. The document does not exist.").waitFor();
    assert.equal(await editorBox(page).isVisible(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("opening another document first saves the one being left", async () => {
    await putText(env.server, "leave-a", "");
    await putText(env.server, "leave-b", "");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "leave-a");
    await editorBox(page).click();
    await page.keyboard.type("not yet autosaved");
    await page.getByRole("link", { name: "leave-b" }).click();
    await page.getByRole("heading", { name: "leave-b", exact: true }).waitFor();
    assert.equal(await serverText(env.server, "leave-a"), "not yet autosaved");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("leaving the page with unsaved text asks, and the text still reaches the server", async () => {
    await putText(env.server, "leaving", "");
    const context = await env.browser.newContext();
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    const asked = [];
    page.on("dialog", (d) => {
      asked.push(d.type());
      d.dismiss();
    });
    await openDocument(page, env.server, "leaving");
    await editorBox(page).click();
    await page.keyboard.type("typed just before leaving");
    await page.close({ runBeforeUnload: true });
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(asked, ["beforeunload"]);
    assert.equal(page.isClosed(), false, "staying was an answer");
    await waitForStatus(page, "Saved");
    assert.equal(await serverText(env.server, "leaving"), "typed just before leaving");
    await page.close({ runBeforeUnload: true });
    assert.deepEqual(asked, ["beforeunload"], "nothing to ask once saved");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("create refusals, rename, download and delete", async () => {
    await putText(env.server, "taken", "");
    await putText(env.server, "old name", "keep this text");
    const { context, page, problems } = await freshPage(env.browser, { acceptDownloads: true });
    await openDocument(page, env.server, "old name");

    await page.getByRole("button", { name: "New document" }).click();
    const dialog = page.getByRole("dialog", { name: "New document" });
    for (const [name, message] of [
      ["", "Enter a name."],
      ["x\\y", "A name cannot contain / or \\."],
      ["a..b", "A name cannot contain two dots in a row (..)."],
      ["taken", "A document with this name already exists."],
    ]) {
      await dialog.getByRole("textbox", { name: "Document name" }).fill(name);
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.getByRole("alert").filter({ hasText: message }).waitFor();
    }
    await dialog.getByRole("button", { name: "Cancel" }).click();

    const [download] = await Promise.all([
      page.waitForEvent("download"),
      page.getByRole("button", { name: "Download" }).click(),
    ]);
    assert.equal(download.suggestedFilename(), "old name.md");
    assert.equal(await readFile(await download.path(), "utf8"), "keep this text");

    await page.getByRole("button", { name: "Rename" }).click();
    const rename = page.getByRole("dialog", { name: "Rename document" });
    await rename.getByRole("textbox", { name: "New name" }).fill("new name");
    await rename.getByRole("button", { name: "Rename" }).click();
    await page.getByRole("heading", { name: "new name", exact: true }).waitFor();
    assert.equal(await serverText(env.server, "new name"), "keep this text");
    assert.equal(await serverText(env.server, "old name"), null);
    assert.equal(new URL(page.url()).hash, "#/new%20name");

    // A rename whose second step fails keeps both and says so.
    const refuseDelete = (route) =>
      route.request().method() === "DELETE"
        ? route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"failed to delete file"}\n' })
        : route.continue();
    await page.route("**/api/files/new%20name.md", refuseDelete);
    await page.getByRole("button", { name: "Rename" }).click();
    await rename.getByRole("textbox", { name: "New name" }).fill("third name");
    await rename.getByRole("button", { name: "Rename" }).click();
    await page
      .getByText(
        "Saved as “third name”, but “new name” could not be deleted. The server failed: failed to delete file.",
      )
      .waitFor();
    assert.equal(await serverText(env.server, "third name"), "keep this text");
    assert.equal(await serverText(env.server, "new name"), "keep this text");
    await page.unroute("**/api/files/new%20name.md", refuseDelete);
    await fetch(`${env.server.url}/api/files/third%20name`, { method: "DELETE" });
    await page.getByRole("link", { name: "new name" }).click();
    await page.getByRole("heading", { name: "new name", exact: true }).waitFor();

    await page.getByRole("button", { name: "Delete" }).click();
    const confirm = page.getByRole("dialog", { name: "Delete document" });
    await confirm.getByText("Delete “new name”? This cannot be undone.").waitFor();
    await confirm.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await serverText(env.server, "new name"), "keep this text");
    await page.getByRole("button", { name: "Delete" }).click();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await page.getByText("Deleted “new name”.").waitFor();
    assert.equal(await serverText(env.server, "new name"), null);
    assert.equal(await page.getByRole("link", { name: "new name" }).count(), 0);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("edits anywhere in a long document leave the preview as a fresh render of the text", async () => {
    const blocks = [];
    for (let i = 0; i < 160; i += 1) blocks.push(`## S${i}\n\npara ${i} with *marks*\n\n- a${i}\n- b${i}\n`);
    await putText(env.server, "long", blocks.join("\n"));
    const { context, page, problems } = await freshPage(env.browser);
    const rendered = (p) =>
      p.evaluate(async () => {
        const preview = document.getElementById("preview");
        while (preview.querySelector(".chunk.pending")) await new Promise((r) => setTimeout(r, 20));
        return [...preview.querySelectorAll(".section")].map((e) => `${e.dataset.line}:${e.innerHTML}`);
      });
    await openDocument(page, env.server, "long");
    await rendered(page);
    const find = async (text) => {
      await page.keyboard.press("Control+f");
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
      await page.keyboard.press("Escape");
    };
    await editorBox(page).click();
    // A fence typed near the top swallows the rest of the document until it
    // is closed; the later edits then move the lines of every section after.
    await find("- b3\n");
    await page.keyboard.press("End");
    await page.keyboard.type("\n\n```\nfenced\n\n## not a heading\n```");
    await find("para 60 ");
    await page.keyboard.press("End");
    await page.keyboard.type("\n\n# Inserted\n\nnew paragraph");
    await find("## S100");
    await page.keyboard.press("Home");
    for (let i = 0; i < 9; i += 1) await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n\ntail *x*");
    await page.keyboard.press("Control+z");
    // A letter typed over itself changes no section, in the last one too.
    for (const word of ["para 40", "b159"]) {
      await find(word);
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("Shift+ArrowLeft");
      await page.keyboard.type(word.at(-1));
    }
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    const edited = await rendered(page);
    const text = await serverText(env.server, "long");
    assert.ok(
      text.includes("# Inserted") && !text.includes("## S100\n") && text.includes("## not a heading"),
      "the edits reached the server",
    );
    const fresh = await context.newPage();
    await openDocument(fresh, env.server, "long");
    assert.deepEqual(edited, await rendered(fresh));
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a hostile document renders without running anything", async () => {
    const hostile = [
      "# Hostile",
      "<script>window.ran = 'script'</script>",
      "<img src=x onerror=\"window.ran='img'\">",
      "[click](javascript:window.ran='link')",
      "<svg onload=\"window.ran='svg'\"><script>window.ran='svg script'</script></svg>",
      "![x](javascript:window.ran='image')",
      "[ref]: javascript:window.ran='ref'",
      "[by reference][ref] and <a href=\"javascript:window.ran='a'\">a</a>",
      "",
    ].join("\n\n");
    await writeFile(path.join(env.server.dataDir, "hostile.md"), hostile);
    const { context, page, problems } = await freshPage(env.browser);
    const dialogs = [];
    page.on("dialog", (d) => dialogs.push(d.message()));
    await openDocument(page, env.server, "hostile");
    const preview = previewRegion(page);
    await preview.getByRole("heading", { name: "Hostile" }).waitFor();
    await page.waitForTimeout(300);
    for (const link of await preview.locator("a").all()) await link.click({ modifiers: [] }).catch(() => {});
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.ran ?? null), null);
    assert.equal(await preview.locator("script, svg, img[onerror], [onload], iframe, object").count(), 0);
    assert.equal(await preview.locator('[href^="javascript" i], [src^="javascript" i]').count(), 0);
    assert.match(await preview.textContent(), /<script>window.ran = 'script'<\/script>/, "shown as text");
    assert.deepEqual(dialogs, []);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("in split view the preview follows the editor's scrolling", async () => {
    const blocks = [];
    for (let i = 0; i < 300; i += 1) blocks.push(`## Heading ${i}\n\ntext ${i}\n`);
    await putText(env.server, "scrolling", blocks.join("\n"));
    const { context, page, problems } = await freshPage(env.browser, { viewport: { width: 1280, height: 800 } });
    await openDocument(page, env.server, "scrolling");
    await editorBox(page).click();
    for (let i = 0; i < 30; i += 1) await page.keyboard.press("PageDown");
    const tops = async () =>
      page.evaluate(() => {
        const number = (text) => Number(/(\d+)/.exec(text ?? "")?.[1] ?? -1);
        const scroller = document.querySelector(".cm-scroller").getBoundingClientRect().top;
        const line = [...document.querySelectorAll(".cm-line")].find(
          (l) => l.getBoundingClientRect().top >= scroller && /\d/.test(l.textContent),
        );
        const pane = document.getElementById("preview");
        const top = pane.getBoundingClientRect().top;
        const shown = [...pane.querySelectorAll("h2, p")].find((e) => e.getBoundingClientRect().bottom > top);
        return { editor: number(line?.textContent), preview: number(shown?.textContent) };
      });
    await page.waitForFunction(() => document.getElementById("preview").scrollTop > 0);
    const { editor, preview } = await tops();
    assert.ok(editor > 100, `editor scrolled to ${editor}`);
    assert.ok(Math.abs(editor - preview) <= 1, `editor at ${editor}, preview at ${preview}`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the layout switch, and one pane at a time on a narrow screen", async () => {
    await putText(env.server, "panes", "# Panes\n");
    const cases = [
      // [width, button, editor shown, preview shown]
      [1280, "Split", true, true],
      [1280, "Editor only", true, false],
      [1280, "Preview only", false, true],
      [700, "Split", true, false],
      [600, "Preview only", false, true],
    ];
    for (const [width, button, editorShown, previewShown] of cases) {
      const { context, page, problems } = await freshPage(env.browser, { viewport: { width, height: 800 } });
      await openDocument(page, env.server, "panes");
      await page.getByRole("button", { name: button, exact: true }).click();
      assert.equal(await page.getByRole("button", { name: button, exact: true }).getAttribute("aria-pressed"), "true");
      assert.equal(await editorBox(page).isVisible(), editorShown, `${width} ${button}: editor`);
      assert.equal(await previewRegion(page).isVisible(), previewShown, `${width} ${button}: preview`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  for (const colorScheme of ["light", "dark"]) {
    test(`no serious or critical accessibility violation in the ${colorScheme} theme`, async () => {
      await putText(
        env.server,
        "showcase",
        "# Showcase\n\nA paragraph with *emphasis*, `code` and a [link](https://example.com).\n\n- [x] done\n- [ ] todo\n\n```js\nconst x = 1;\n```\n\n> quoted\n",
      );
      const { context, page, problems } = await freshPage(env.browser, {
        colorScheme,
        viewport: { width: 1280, height: 800 },
      });
      await openDocument(page, env.server, "showcase");
      await previewRegion(page).getByRole("heading", { name: "Showcase" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), colorScheme);
      const background = await page.evaluate(
        () => getComputedStyle(document.querySelector(".cm-editor")).backgroundColor,
      );
      assert.equal(
        background,
        colorScheme === "dark" ? "rgb(22, 24, 29)" : "rgb(255, 255, 255)",
        "editor follows the theme",
      );
      await screenshot(page, `editor-${colorScheme}.png`);
      await page.evaluate(axeSource);
      const result = await page.evaluate(async () => {
        const r = await globalThis.axe.run(document, { resultTypes: ["violations"] });
        return r.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(" ")) }));
      });
      const serious = result.filter((v) => v.impact === "serious" || v.impact === "critical");
      assert.deepEqual(serious, []);
      // The toggle switches the whole page to the other theme.
      await page.getByRole("button", { name: "Dark theme" }).click();
      assert.equal(
        await page.evaluate(() => document.documentElement.dataset.theme),
        colorScheme === "dark" ? "light" : "dark",
      );
      assert.deepEqual(problems, []);
      await context.close();
    });
  }
});
