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
  screenshot,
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

  // The contrast ratio of each part of the find panel's text against what is
  // painted behind it (a background image counts as unreadable: it is not
  // measured).
  const findPanelContrasts = (page) =>
    page.evaluate(() => {
      const rgba = (c) => {
        const [r, g, b, a = 1] = c.match(/[\d.]+/g).map(Number);
        return { r, g, b, a };
      };
      const over = (top, under) => ({
        r: top.r * top.a + under.r * (1 - top.a),
        g: top.g * top.a + under.g * (1 - top.a),
        b: top.b * top.a + under.b * (1 - top.a),
        a: 1,
      });
      const behind = (el) => {
        const layers = [];
        for (let e = el; e; e = e.parentElement) {
          const style = getComputedStyle(e);
          if (style.backgroundImage !== "none") return null;
          layers.push(rgba(style.backgroundColor));
        }
        return layers.reduceRight((under, top) => over(top, under), { r: 255, g: 255, b: 255, a: 1 });
      };
      const luminance = ({ r, g, b }) => {
        const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
      };
      const ratio = (el, colour) => {
        const back = behind(el);
        if (!back) return 0;
        const [hi, lo] = [luminance(over(rgba(colour), back)), luminance(back)].sort((x, y) => y - x);
        return (hi + 0.05) / (lo + 0.05);
      };
      const panel = document.querySelector(".cm-search");
      const out = {};
      for (const el of panel.querySelectorAll("input:not([type=checkbox]), button, label")) {
        const what = `${el.tagName.toLowerCase()} ${el.name || el.textContent}`;
        out[what] = Math.round(ratio(el, getComputedStyle(el).color) * 10) / 10;
        if (el.tagName === "INPUT" && !el.value) {
          out[`${what} placeholder`] = Math.round(ratio(el, getComputedStyle(el, "::placeholder").color) * 10) / 10;
        }
      }
      return out;
    });

  test("the find panel keeps its fields to their size, on two rows where the pane is wide, readable in both themes", async () => {
    await putText(env.server, "find", "alpha beta\ngamma alpha\n");
    for (const colorScheme of ["light", "dark"]) {
      for (const view of ["split", "editor"]) {
        const { context, page, problems } = await freshPage(env.browser, {
          colorScheme,
          viewport: { width: 1280, height: 800 },
        });
        await page.addInitScript((v) => localStorage.setItem("scribrel.view", v), view);
        await openDocument(page, env.server, "find");
        await editorBox(page).click();
        await page.keyboard.press("Control+f");
        const find = page.getByRole("textbox", { name: "Find" });
        await find.waitFor();
        await find.fill("alpha");
        const layout = await page.evaluate(() => {
          const panel = document.querySelector(".cm-search");
          const parts = [...panel.querySelectorAll("input, button:not([name=close]), label")].map((e) =>
            e.getBoundingClientRect(),
          );
          const rows = [];
          for (const r of parts) if (!rows.some((top) => Math.abs(top - r.top) < r.height)) rows.push(r.top);
          const field = panel.querySelector("input[name=search]").getBoundingClientRect();
          const boxes = [...panel.querySelectorAll("input[type=checkbox]")].map((e) => e.getBoundingClientRect().width);
          return {
            rows: rows.length,
            field: field.width,
            panel: panel.getBoundingClientRect().width,
            widestBox: Math.max(...boxes),
          };
        });
        const where = `${colorScheme} ${view}`;
        assert.ok(
          layout.field < layout.panel / 2,
          `${where}: find field ${layout.field}px wide in a ${layout.panel}px panel`,
        );
        assert.ok(layout.widestBox < 24, `${where}: a check box ${layout.widestBox}px wide`);
        if (view === "editor") assert.ok(layout.rows <= 2, `${where}: ${layout.rows} rows`);
        for (const [part, contrast] of Object.entries(await findPanelContrasts(page))) {
          assert.ok(contrast >= 4.5, `${where}: ${part} has contrast ${contrast}`);
        }
        await screenshot(page, `find-${colorScheme}-${view}.png`);
        assert.deepEqual(problems, []);
        await context.close();
      }
    }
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

  // A page with the document open, its first line replaced by the user and,
  // elsewhere, by someone else: the save shows both versions.
  async function inConflict(name) {
    const opened_ = await opened(name, "one\ntwo\nthree\n");
    await putText(env.server, name, "one\ntheirs\nthree\n");
    await endOfLine(opened_.page, 2);
    await opened_.page.keyboard.press("Shift+Home");
    await opened_.page.keyboard.type("mine");
    await opened_.page.keyboard.press("Control+s");
    await waitForStatus(opened_.page, "Conflict");
    return opened_;
  }

  test("both versions are shown under their headings; Keep both puts the user's first, then the other, in the editor", async () => {
    const { context, page, problems } = await inConflict("keep-both");
    // The merge view is loaded when first needed: its headings come with it.
    for (const heading of ["Your version", "Version saved elsewhere"]) {
      await page.getByRole("heading", { name: heading, exact: true }).waitFor();
    }
    const [yours, theirs] = await Promise.all(
      ["Your version", "Version saved elsewhere"].map((name) =>
        page.getByRole("heading", { name, exact: true }).evaluate((e) => e.getBoundingClientRect().left),
      ),
    );
    assert.ok(yours < theirs, "yours on the left");
    await page.getByRole("button", { name: "Keep both" }).click();
    const both = "one\nmine\nthree\n\none\ntheirs\nthree\n";
    assert.equal(await editorText(page), both);
    await waitForStatus(page, "Saved");
    assert.equal(await serverText(env.server, "keep-both"), both);
    // The two are the user's to make one of.
    await page.keyboard.press("Control+End");
    await page.keyboard.type("tidied");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    assert.equal(await serverText(env.server, "keep-both"), `${both}tidied`);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a document deleted elsewhere stays visible and editable; Save it again saves what the user has by then", async () => {
    const { context, page, problems } = await opened("deleted-save", "kept text\n");
    await fetch(`${env.server.url}/api/files/deleted-save.md`, { method: "DELETE" });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await waitForStatus(page, "Conflict");
    const danger = await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--danger)";
      document.body.append(probe);
      const colour = getComputedStyle(probe).color;
      probe.remove();
      return colour;
    });
    assert.equal(await page.getByRole("status").evaluate((e) => getComputedStyle(e).color), danger);
    assert.ok(await editorBox(page).isVisible(), "the editor is still shown");
    assert.equal(await editorText(page), "kept text\n");
    await page.getByRole("button", { name: "Leave it deleted" }).waitFor();
    await endOfLine(page, 1);
    await page.keyboard.type(", and more");
    assert.equal(await editorText(page), "kept text, and more\n");
    assert.equal(await serverText(env.server, "deleted-save"), null, "nothing saved before the user says so");
    await page.getByRole("button", { name: "Save it again" }).click();
    await waitForStatus(page, "Saved");
    assert.equal(await serverText(env.server, "deleted-save"), "kept text, and more\n");
    assert.equal(await page.getByRole("button", { name: "Leave it deleted" }).isVisible(), false);
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("Leave it deleted closes the document and keeps nothing of it in the browser", async () => {
    const { context, page, problems } = await opened("deleted-leave", "old text\n");
    await endOfLine(page, 1);
    await fetch(`${env.server.url}/api/files/deleted-leave.md`, { method: "DELETE" });
    await page.keyboard.type(" edited");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Conflict");
    await page.getByRole("button", { name: "Leave it deleted" }).click();
    await page.getByText("“deleted-leave” stays deleted.").waitFor();
    assert.equal(await page.getByRole("status").textContent(), "");
    assert.equal(new URL(page.url()).hash, "");
    assert.equal(await serverText(env.server, "deleted-leave"), null);
    await page.reload();
    await page.getByRole("heading", { name: "Pick a document" }).waitFor();
    assert.equal(await page.getByRole("link", { name: "deleted-leave" }).count(), 0, "neither listed nor kept");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
