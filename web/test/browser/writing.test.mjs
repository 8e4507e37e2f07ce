// Writing and reading in the editor: markdown keys, formatting keys, code
// colours, counts, the preview's measure, headings, tasks, links and the
// outline.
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

// Empties the open document, types keys (strings are typed, [key] pressed),
// saves and answers the text the server then holds.
async function typeAndSave(page, server, name, keys) {
  await editorBox(page).click();
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  for (const k of keys) {
    if (Array.isArray(k)) await page.keyboard.press(k[0]);
    else await page.keyboard.type(k);
  }
  await page.keyboard.press("Control+s");
  await waitForStatus(page, "Saved");
  return serverText(server, name);
}

describe("writing", { timeout: 240000 }, () => {
  const env = shareServerAndBrowser();

  test("Enter continues lists, tasks and quotes, ends an empty item's list; Backspace takes markup away", async () => {
    await putText(env.server, "keys", "");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "keys");
    const cases = [
      // [keys, the text saved]
      [["- one", ["Enter"], "two"], "- one\n- two"],
      [["* [ ] buy", ["Enter"], "sell"], "* [ ] buy\n* [ ] sell"],
      [["> said", ["Enter"], "more"], "> said\n> more"],
      [["1. first", ["Enter"], "second"], "1. first\n2. second"],
      [["- item", ["Enter"], ["Enter"], "after"], "- item\n\nafter"],
      [["- item", ["Enter"], ["Backspace"], "x"], "- item\n  x"],
      [["- item", ["Enter"], ["Backspace"], ["Backspace"], "x"], "- item\nx"],
      [["- [ ] task", ["Enter"], ["Backspace"], ["Backspace"], "x"], "- [ ] task\nx"],
      [["> q", ["Enter"], ["Backspace"], "x"], "> q\nx"],
      [["plain", ["Enter"], "next"], "plain\nnext"],
    ];
    for (const [keys, want] of cases) {
      assert.equal(await typeAndSave(page, env.server, "keys", keys), want, JSON.stringify(keys));
    }
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Tab and Shift+Tab indent and outdent; Escape then Tab leaves the editor, as the help says", async () => {
    await putText(env.server, "tabs", "");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "tabs");
    const cases = [
      [["- a", ["Enter"], ["Tab"], "b"], "- a\n  - b"],
      [["- a", ["Enter"], ["Tab"], "b", ["Shift+Tab"]], "- a\n- b"],
      [["one", ["Enter"], "two", ["Shift+ArrowUp"], ["Tab"]], "  one\n  two"],
      [["  one", ["Enter"], "two", ["Control+a"], ["Shift+Tab"]], "one\ntwo"],
      // An ordered item nests under the one before at its text's column,
      // numbered to start a sublist or to follow on in one, and comes back
      // out to its parent's marker, numbered after it.
      [["1. a", ["Enter"], ["Tab"], "b"], "1. a\n   1. b"],
      [["10. ten", ["Enter"], ["Tab"], "x"], "10. ten\n    1. x"],
      [["1. a", ["Enter"], ["Tab"], "b", ["Enter"], ["Tab"], "c"], "1. a\n   1. b\n      1. c"],
      [["1. a", ["Enter"], ["Tab"], "b", ["Enter"], ["Tab"], "c", ["Shift+Tab"]], "1. a\n   1. b\n   2. c"],
      [["1. a", ["Enter"], ["Tab"], "b", ["Shift+Tab"]], "1. a\n2. b"],
      [["1) a", ["Enter"], "b", ["Enter"], ["Tab"], "c", ["Enter"], ["Enter"], ["Tab"]], "1) a\n2) b\n   1) c\n   2) "],
      [["-   wide", ["Enter"], ["Tab"], "x"], "-   wide\n    -   x"],
      // The first item has none before it to go under: the unit, as elsewhere.
      [["1. a", ["Tab"]], "  1. a"],
    ];
    for (const [keys, want] of cases) {
      assert.equal(await typeAndSave(page, env.server, "tabs", keys), want, JSON.stringify(keys));
    }
    // The nesting is the one markdown reads: a list inside the item.
    await typeAndSave(page, env.server, "tabs", ["10. ten", ["Enter"], ["Tab"], "x"]);
    await previewRegion(page).locator("ol > li > ol > li", { hasText: "x" }).waitFor();
    const focused = () =>
      page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.tagName);
    await editorBox(page).click();
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Editor", "Tab alone indents");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Tab");
    assert.notEqual(await focused(), "Editor");
    await page.keyboard.press("?");
    const help = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await help.getByRole("row", { name: /Tab \/ Shift\+Tab\s+Indent \/ outdent/ }).waitFor();
    await help.getByRole("row", { name: /Escape, then Tab\s+Leave the editor/ }).waitFor();
    for (const key of ["Ctrl+B", "Ctrl+I", "Ctrl+K"])
      await help.getByRole("cell", { name: new RegExp(`^${key.replace("+", "\\+")}`) }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Ctrl+B, Ctrl+I and Ctrl+K reach the editor and mark up the selection", async () => {
    await putText(env.server, "format", "");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "format");
    // Every key the page sees, and whether something took it from the browser.
    await page.evaluate(() => {
      window.seenKeys = [];
      window.addEventListener("keydown", (e) => {
        if (e.ctrlKey) setTimeout(() => window.seenKeys.push(`${e.key}:${e.defaultPrevented}`));
      });
    });
    const select = (n) => Array.from({ length: n }, () => ["Shift+ArrowLeft"]);
    const cases = [
      [["make it bold", ...select(4), ["Control+b"]], "make it **bold**"],
      [["make it **bold**", ...select(8), ["Control+b"]], "make it bold"],
      [["lean", ...select(4), ["Control+i"]], "*lean*"],
      [["both", ...select(4), ["Control+b"], ["Control+i"]], "***both***"],
      [["empty ", ["Control+b"], "x"], "empty **x**"],
      [["see docs", ...select(4), ["Control+k"], "https://example.com"], "see [docs](https://example.com)"],
      [["https://example.com", ...select(19), ["Control+k"], "label"], "[label](https://example.com)"],
    ];
    for (const [keys, want] of cases) {
      assert.equal(await typeAndSave(page, env.server, "format", keys), want, JSON.stringify(keys));
    }
    const seen = await page.evaluate(() => window.seenKeys);
    for (const key of ["b", "i", "k"])
      assert.ok(seen.includes(`${key}:true`), `Ctrl+${key} reached the page and the editor took it (${seen})`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("fenced code is coloured by its language in editor and preview, the language loaded only when used", async () => {
    await putText(env.server, "prose", "# Prose\n\nNo code here.\n");
    await putText(
      env.server,
      "code",
      "# Code\n\n```python\ndef greet(name):\n    return 'hi ' + name  # say it\n```\n\n[[prose]]\n",
    );
    const { context, page, problems } = await freshPage(env.browser);
    const scripts = new Set();
    page.on("request", (r) => {
      if (r.resourceType() === "script") scripts.add(new URL(r.url()).pathname);
    });
    await openDocument(page, env.server, "prose");
    await previewRegion(page).getByRole("heading", { name: "Prose" }).waitFor();
    await page.waitForTimeout(300);
    const before = new Set(scripts);
    await page.goto(`${env.server.url}/#/code`);
    const preview = previewRegion(page);
    await preview.locator("pre .tok-keyword", { hasText: "def" }).waitFor();
    await preview.locator("pre .tok-string", { hasText: "'hi '" }).waitFor();
    await preview.locator("pre .tok-comment", { hasText: "# say it" }).waitFor();
    const editor = page.locator(".cm-content");
    await editor.locator(".tok-keyword", { hasText: "def" }).waitFor();
    await editor.locator(".tok-comment", { hasText: "# say it" }).waitFor();
    const added = [...scripts].filter((s) => !before.has(s));
    assert.ok(added.length > 0, "the language came in when the document asked for it");
    // Colours differ from the text's own.
    const colours = await preview.evaluate((root) => {
      const colour = (sel) => getComputedStyle(root.querySelector(sel)).color;
      return [colour("pre .tok-keyword"), colour("pre .tok-string"), colour("pre .tok-comment"), colour("pre code")];
    });
    assert.equal(new Set(colours).size, 4, `${colours}`);
    // A block typed later in a language already loaded is coloured at once.
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("\n```py\nwhile True: pass\n```\n");
    await preview.locator("pre .tok-keyword", { hasText: "while" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the count of words and characters follows the text and the selection", async () => {
    await putText(env.server, "counted", "# One two\n\nthree *four* five\n");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "counted");
    const counts = page.locator("#counts");
    const shows = async (text) => {
      try {
        await page.waitForFunction((t) => document.getElementById("counts")?.textContent === t, text, {
          timeout: 5000,
        });
      } catch (err) {
        throw new Error(`counts say "${await counts.textContent()}", not "${text}"`, { cause: err });
      }
    };
    await shows("5 words, 26 characters");
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("six");
    await shows("6 words, 29 characters");
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Shift+ArrowLeft");
    await shows("Selected 1 word, 3 characters of 6 words, 29 characters");
    await page.keyboard.press("ArrowRight");
    await shows("6 words, 29 characters");
    const size = await counts.evaluate(
      (el) => parseFloat(getComputedStyle(el).fontSize) / parseFloat(getComputedStyle(document.body).fontSize),
    );
    assert.ok(size < 1, "smaller than the text around it");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the preview keeps lines to a readable measure at any width", async () => {
    const words = "the quick brown fox jumps over a lazy dog while writers read every line of it".split(" ");
    const paragraph = Array.from({ length: 400 }, (_, i) => words[i % words.length]).join(" ");
    await putText(env.server, "measure", `# Measure\n\n${paragraph}\n`);
    for (const [width, view] of [
      [1280, "Preview only"],
      [1920, "Preview only"],
      [2560, "Preview only"],
      [1920, "Split"],
    ]) {
      const { context, page, problems } = await freshPage(env.browser, { viewport: { width, height: 900 } });
      await openDocument(page, env.server, "measure");
      await page.getByRole("button", { name: view, exact: true }).click();
      const p = previewRegion(page).locator("p").first();
      await p.waitFor();
      const perLine = await p.evaluate((el) => {
        const lines = Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
        return el.textContent.length / lines;
      });
      assert.ok(perLine >= 65 && perLine <= 85, `${width} ${view}: ${perLine.toFixed(1)} characters a line`);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test("headings have ids; #heading links scroll the preview and stay in the document", async () => {
    const filler = Array.from({ length: 60 }, (_, i) => `Filler paragraph ${i}.`).join("\n\n");
    await putText(
      env.server,
      "headings",
      `# Intro\n\n[to the second notes](#notes-1)\n\n## Notes\n\n${filler}\n\n## Notes\n\nthe second\n\n${filler}\n`,
    );
    const { context, page, problems } = await freshPage(env.browser, { viewport: { width: 1280, height: 700 } });
    await openDocument(page, env.server, "headings");
    const preview = previewRegion(page);
    await preview.getByRole("link", { name: "to the second notes" }).click();
    await page.waitForFunction(() => {
      const root = document.getElementById("preview");
      const h = root.querySelector("#h-notes-1");
      return h && Math.abs(h.getBoundingClientRect().top - root.getBoundingClientRect().top) < 40;
    });
    const ids = await preview.locator("h1, h2").evaluateAll((hs) => hs.map((h) => h.id));
    assert.deepEqual(ids, ["h-intro", "h-notes", "h-notes-1"]);
    assert.equal(new URL(page.url()).hash, "#/headings");
    await page.getByRole("heading", { name: "headings", exact: true }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("task boxes tick the task in the text, saved like typing, and show clearly when ticked", async () => {
    await putText(env.server, "tasks", "# Tasks\n\n- [ ] first\n- [x] second\n\nA paragraph.\n\n- [ ] later\n");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "tasks");
    const preview = previewRegion(page);
    const first = preview.getByRole("checkbox", { name: "first" });
    const second = preview.getByRole("checkbox", { name: "second" });
    assert.equal(await first.isChecked(), false);
    assert.equal(await second.isChecked(), true);
    assert.equal(await first.isEnabled(), true);
    await first.click();
    await waitForStatus(page, "Saved");
    assert.equal(
      await serverText(env.server, "tasks"),
      "# Tasks\n\n- [x] first\n- [x] second\n\nA paragraph.\n\n- [ ] later\n",
    );
    // Lines added above a task move it; the box still ticks its own line.
    await editorBox(page).click();
    await page.keyboard.press("Control+Home");
    await page.keyboard.type("Added\n\nlines\n\n");
    await preview.getByText("Added").waitFor();
    await preview.getByRole("checkbox", { name: "later" }).check();
    await preview.getByRole("checkbox", { name: "second" }).uncheck();
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    assert.equal(
      await serverText(env.server, "tasks"),
      "Added\n\nlines\n\n# Tasks\n\n- [x] first\n- [ ] second\n\nA paragraph.\n\n- [x] later\n",
    );
    // Space on a focused box ticks it and keeps the focus on it.
    await preview.getByRole("checkbox", { name: "second" }).focus();
    await page.keyboard.press("Space");
    await page.waitForFunction(
      () => document.activeElement?.closest("label")?.textContent.trim() === "second" && document.activeElement.checked,
    );
    // Ticked boxes stand out: the accent colour, not the browser's grey.
    const look = await preview.getByRole("checkbox", { name: "first" }).evaluate((el) => {
      const css = getComputedStyle(el);
      return {
        accent: css.accentColor,
        wanted: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
        width: el.getBoundingClientRect().width,
      };
    });
    const hex = look.wanted.replace("#", "");
    const rgb = `rgb(${parseInt(hex.slice(0, 2), 16)}, ${parseInt(hex.slice(2, 4), 16)}, ${parseInt(hex.slice(4, 6), 16)})`;
    assert.equal(look.accent, rgb);
    assert.ok(look.width >= 15, `box ${look.width}px wide`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("links lead to documents in this tab, to missing ones to create, and outside in a new tab", async () => {
    await putText(env.server, "target doc", "# Target\n");
    await putText(
      env.server,
      "links",
      [
        "# Links",
        "[by hash](#/target%20doc) [by file](target%20doc.md) [by name](<target doc>)",
        "[[target doc]] [[target doc|labelled]] [[nowhere yet]] [missing file](gone.md)",
        "[outside](https://example.com/page)",
        "",
      ].join("\n\n"),
    );
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "links");
    const preview = previewRegion(page);
    for (const name of ["by hash", "by file", "by name", "target doc", "labelled"]) {
      const link = preview.getByRole("link", { name, exact: true });
      assert.equal(await link.getAttribute("target"), null, name);
      assert.equal(await link.evaluate((a) => a.classList.contains("missing")), false, name);
      await link.click();
      await previewRegion(page).getByRole("heading", { name: "Target" }).waitFor();
      assert.equal(new URL(page.url()).hash, "#/target%20doc", name);
      assert.equal(context.pages().length, 1, `${name} opened in this tab`);
      await page.goBack();
      await preview.getByRole("heading", { name: "Links" }).waitFor();
    }
    const outside = preview.getByRole("link", { name: "outside" });
    assert.equal(await outside.getAttribute("target"), "_blank");
    assert.equal(await outside.getAttribute("rel"), "noopener noreferrer");
    for (const name of ["nowhere yet", "missing file"]) {
      assert.equal(
        await preview.getByRole("link", { name }).evaluate((a) => a.classList.contains("missing")),
        true,
        name,
      );
    }
    await preview.getByRole("link", { name: "nowhere yet" }).click();
    const dialog = page.getByRole("dialog", { name: "New document" });
    assert.equal(await dialog.getByRole("textbox", { name: "Document name" }).inputValue(), "nowhere yet");
    assert.equal(new URL(page.url()).hash, "#/links", "the missing document was not opened");
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.getByRole("heading", { name: "nowhere yet", exact: true }).waitFor();
    assert.equal(await serverText(env.server, "nowhere yet"), "");
    await page.goBack();
    await preview.getByRole("heading", { name: "Links" }).waitFor();
    await page.waitForFunction(() => {
      const a = [...document.querySelectorAll("#preview a")].find((x) => x.textContent === "nowhere yet");
      return a && !a.classList.contains("missing");
    });
    // Opened some other way (a new tab, the address typed), a missing
    // document is offered too.
    await page.goto(`${env.server.url}/#/gone`);
    await page.getByRole("button", { name: "Create “gone”" }).click();
    assert.equal(await dialog.getByRole("textbox", { name: "Document name" }).inputValue(), "gone");
    await dialog.getByRole("button", { name: "Create" }).click();
    await page.getByRole("heading", { name: "gone", exact: true }).waitFor();
    assert.equal(await serverText(env.server, "gone"), "");
    assert.equal(await page.getByRole("button", { name: "Create “gone”" }).isVisible(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the outline is one Tab stop, the arrow keys, Home and End moving along it", async () => {
    const headings = Array.from({ length: 500 }, (_, i) => `## Heading ${i}\n\ntext ${i}\n`);
    await putText(env.server, "many headings", headings.join("\n"));
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "many headings");
    const outline = page.getByRole("navigation", { name: "Outline" });
    await outline.getByRole("button", { name: "Heading 499", exact: true }).waitFor();
    const state = () =>
      page.evaluate(() => ({
        focused: document.activeElement?.closest("#outline") ? document.activeElement.textContent : null,
        stops: [...document.querySelectorAll("#outline button")]
          .filter((b) => b.tabIndex === 0)
          .map((b) => b.textContent),
      }));
    assert.deepEqual((await state()).stops, ["Heading 0"]);
    await outline.getByRole("button", { name: "Heading 0", exact: true }).focus();
    const cases = [
      // [key, the heading focused after it]
      ["ArrowDown", "Heading 1"],
      ["End", "Heading 499"],
      ["ArrowDown", "Heading 499"],
      ["Home", "Heading 0"],
      ["ArrowUp", "Heading 0"],
      ["ArrowDown", "Heading 1"],
      ["ArrowDown", "Heading 2"],
    ];
    for (const [key, want] of cases) {
      await page.keyboard.press(key);
      assert.deepEqual(await state(), { focused: want, stops: [want] }, key);
    }
    // One Tab leaves the outline; Shift+Tab comes back to the heading last focused.
    await page.keyboard.press("Tab");
    assert.equal((await state()).focused, null, "Tab left the outline");
    await page.keyboard.press("Shift+Tab");
    assert.deepEqual(await state(), { focused: "Heading 2", stops: ["Heading 2"] });
    await page.keyboard.press("Enter");
    await page.locator(".cm-activeLine", { hasText: "## Heading 2" }).waitFor();
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("the outline lists the headings; choosing one takes editor and preview there", async () => {
    const filler = Array.from({ length: 80 }, (_, i) => `Line of text ${i}.`).join("\n\n");
    await putText(
      env.server,
      "outlined",
      `# Start\n\n${filler}\n\n## Middle part\n\n${filler}\n\n### Deep end\n\ntail\n`,
    );
    const { context, page, problems } = await freshPage(env.browser, { viewport: { width: 1280, height: 700 } });
    await openDocument(page, env.server, "outlined");
    const outline = page.getByRole("navigation", { name: "Outline" });
    await outline.getByRole("button", { name: "Middle part" }).waitFor();
    assert.deepEqual(await outline.getByRole("button").allTextContents(), ["Start", "Middle part", "Deep end"]);
    await outline.getByRole("button", { name: "Middle part" }).click();
    const atTop = () =>
      page.evaluate(() => {
        const scroller = document.querySelector(".cm-scroller").getBoundingClientRect();
        const line = [...document.querySelectorAll(".cm-line")].find((l) => l.textContent === "## Middle part");
        const root = document.getElementById("preview");
        const heading = [...root.querySelectorAll("h1, h2, h3")].find((h) => h.textContent === "Middle part");
        return {
          editor: line ? Math.abs(line.getBoundingClientRect().top - scroller.top) : null,
          preview: Math.abs(heading.getBoundingClientRect().top - root.getBoundingClientRect().top),
          focus: document.activeElement?.getAttribute("aria-label"),
        };
      });
    await page.waitForFunction(() => document.getElementById("preview").scrollTop > 0);
    const where = await atTop();
    assert.ok(where.editor !== null && where.editor < 40, `editor heading ${where.editor}px from the top`);
    assert.ok(where.preview < 40, `preview heading ${where.preview}px from the top`);
    assert.equal(where.focus, "Editor");
    // A heading typed in shows in the outline.
    await page.keyboard.type("## New one\n\n");
    await outline.getByRole("button", { name: "New one" }).waitFor();
    assert.deepEqual(await outline.getByRole("button").allTextContents(), [
      "Start",
      "New one",
      "Middle part",
      "Deep end",
    ]);
    // And one taken out leaves it, the others kept in order.
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("End");
    await page.keyboard.press("Shift+Home");
    await page.keyboard.press("Delete");
    await outline.getByRole("button", { name: "New one" }).waitFor({ state: "detached" });
    assert.deepEqual(await outline.getByRole("button").allTextContents(), ["Start", "Middle part", "Deep end"]);
    assert.deepEqual(problems, []);
    await context.close();

    // On a phone the outline is in the list behind "Documents", which makes
    // way for the editor once a heading is chosen.
    const phone = await freshPage(env.browser, { viewport: { width: 390, height: 844 } });
    await openDocument(phone.page, env.server, "outlined");
    await phone.page.getByRole("button", { name: "Documents" }).click();
    await phone.page.getByRole("navigation", { name: "Outline" }).getByRole("button", { name: "Middle part" }).click();
    await phone.page.getByRole("navigation", { name: "Outline" }).waitFor({ state: "hidden" });
    await phone.page.locator(".cm-line", { hasText: "## Middle part" }).waitFor();
    const top = await phone.page.evaluate(() => {
      const line = [...document.querySelectorAll(".cm-line")].find((l) => l.textContent === "## Middle part");
      return line.getBoundingClientRect().top - document.querySelector(".cm-scroller").getBoundingClientRect().top;
    });
    assert.ok(top >= -2 && top < 40, `heading ${top}px from the editor's top`);
    assert.deepEqual(phone.problems, []);
    await phone.context.close();
  });
});
