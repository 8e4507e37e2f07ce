// Documents are addressed by their exact names: every action on one touches
// that document's file in the data directory and no other, whatever the name
// holds; names are used as typed; another API origin holds for its page only;
// a page refused the browser's storage still edits.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import {
  shareServerAndBrowser,
  freshPage,
  startServer,
  editorBox,
  waitForStatus,
  serverText,
  putText,
} from "./harness.mjs";

// The data directory's documents: file name -> text.
async function files(dataDir) {
  const out = {};
  for (const f of (await readdir(dataDir)).sort()) {
    if (f.endsWith(".md")) out[f] = await readFile(path.join(dataDir, f), "utf8");
  }
  return out;
}

// The page has this document open, its text in the editor.
async function shows(page, name, text) {
  await page.waitForFunction(
    ([n, t]) =>
      document.getElementById("doc-title")?.textContent === n &&
      document.querySelector(".cm-content")?.textContent === t,
    [name, text],
  );
}

const hash = (name) => `#/${encodeURIComponent(name)}`;

describe("document names", { timeout: 240000 }, () => {
  const env = shareServerAndBrowser();

  test("open, save, download, rename and delete touch only the named document", async () => {
    // Each name with the one it is renamed to; "x" and "y" are the documents a
    // request without its ".md" would reach instead of "x.md" and "y.md".
    const cases = [
      ["x.md", "y.md"],
      ["X.MD", "Y.MD"],
      [".", "dot"],
      ["50% #1 ?&a=b", "100% #2 ?"],
      [" spaced  out ", " spaced again "],
      ["ünïcode ✓ 文書", "ünï ✗"],
      ["tab\there\u0001", "ctrl\u0002\u001f"],
      ["a".repeat(252), "é".repeat(126)],
    ];
    const { dataDir } = env.server;
    const decoys = { "x.md": "decoy x", "y.md": "decoy y", "X.md": "decoy X" };
    for (const [file, text] of Object.entries(decoys)) await writeFile(path.join(dataDir, file), text);
    const { context, page, problems } = await freshPage(env.browser, { acceptDownloads: true });
    try {
      for (const [i, [name, renamed]] of cases.entries()) {
        const label = JSON.stringify(name);
        const text = `text of case ${i}`;
        await writeFile(path.join(dataDir, `${name}.md`), text);
        const before = await files(dataDir);

        // Open by its deep link, in a page just loaded.
        await page.goto(`${env.server.url}/${hash(name)}`);
        await page.reload();
        await shows(page, name, text);
        assert.equal(new URL(page.url()).hash, hash(name), label);

        await editorBox(page).click();
        await page.keyboard.press("Control+End");
        await page.keyboard.type("!");
        await page.keyboard.press("Control+s");
        await waitForStatus(page, "Saved");
        assert.deepEqual(await files(dataDir), { ...before, [`${name}.md`]: `${text}!` }, `save ${label}`);

        const [download] = await Promise.all([
          page.waitForEvent("download"),
          page.getByRole("button", { name: "Download" }).click(),
        ]);
        assert.equal(await readFile(await download.path(), "utf8"), `${text}!`, `download ${label}`);

        await page.getByRole("button", { name: "Rename" }).click();
        const dialog = page.getByRole("dialog", { name: "Rename document" });
        await dialog.getByRole("textbox", { name: "New name" }).fill(renamed);
        await dialog.getByRole("button", { name: "Rename" }).click();
        await shows(page, renamed, `${text}!`);
        const { [`${name}.md`]: gone, ...rest } = before;
        assert.equal(gone, text);
        assert.deepEqual(await files(dataDir), { ...rest, [`${renamed}.md`]: `${text}!` }, `rename ${label}`);
        assert.equal(new URL(page.url()).hash, hash(renamed), label);

        await page.getByRole("button", { name: "Delete" }).click();
        await page.getByRole("dialog", { name: "Delete document" }).getByRole("button", { name: "Delete" }).click();
        await page.waitForFunction(
          (n) => document.getElementById("open-message")?.textContent === `Deleted “${n}”.`,
          renamed,
        );
        assert.deepEqual(await files(dataDir), rest, `delete ${label}`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("names are sent as typed; a name too long is refused before anything is sent", async () => {
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await page.goto(`${env.server.url}/`);
      const dialog = page.getByRole("dialog", { name: "New document" });
      const nameBox = dialog.getByRole("textbox", { name: "Document name" });
      const posts = [];
      page.on("request", (r) => {
        if (r.method() === "POST") posts.push(r.postDataJSON().name);
      });

      await page.getByRole("button", { name: "New document" }).click();
      await nameBox.fill("é".repeat(127));
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.getByRole("alert").filter({ hasText: "too long" }).waitFor();
      await nameBox.fill("b".repeat(253));
      await dialog.getByRole("button", { name: "Create" }).click();
      await dialog.getByRole("alert").filter({ hasText: "253 bytes" }).waitFor();
      assert.deepEqual(posts, []);

      // Ending in ".md": the dialog says the name stays and what the file is.
      await nameBox.fill("plan.md");
      await dialog
        .getByText("The document is named “plan.md” as typed, and stored as the file “plan.md.md”.")
        .waitFor();
      await dialog.getByRole("button", { name: "Create" }).click();
      await shows(page, "plan.md", "");
      assert.equal(new URL(page.url()).hash, hash("plan.md"));

      await page.getByRole("button", { name: "New document" }).click();
      await nameBox.fill("  padded  ");
      assert.equal(await dialog.locator(".name-note").textContent(), "");
      await dialog.getByRole("button", { name: "Create" }).click();
      await shows(page, "  padded  ", "");

      assert.deepEqual(posts, ["plan.md", "  padded  "]);
      const all = await files(env.server.dataDir);
      assert.equal(all["plan.md.md"], "");
      assert.equal(all["  padded  .md"], "");
      assert.equal(all["plan.md"], undefined);
      assert.equal(all["padded.md"], undefined);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("another API origin holds for its own page only, and the top bar says it is in use", async () => {
    const other = await startServer();
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await putText(env.server, "here", "on this page's server");
      await putText(other, "elsewhere", "on the other server");
      const note = page.locator("#api-note");
      const listed = () => page.getByRole("list", { name: "Documents" }).getByRole("listitem").allTextContents();

      await page.goto(`${env.server.url}/?api=${encodeURIComponent(other.url)}#/elsewhere`);
      await shows(page, "elsewhere", "on the other server");
      assert.ok(await note.isVisible());
      assert.match(await note.textContent(), new RegExp(other.url.replace(/[.]/g, "\\.")));
      assert.deepEqual(await listed(), ["elsewhere"]);

      // The next page without ?api= is back on its own server, whatever an
      // earlier version of the editor remembered.
      await page.evaluate((url) => localStorage.setItem("scribrel.api", url), other.url);
      await page.goto(`${env.server.url}/#/here`);
      await shows(page, "here", "on this page's server");
      assert.equal(await note.isVisible(), false);
      assert.ok((await listed()).includes("here"));
      assert.equal(await page.evaluate(() => localStorage.getItem("scribrel.api")), null);

      await editorBox(page).click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" and saved");
      await page.keyboard.press("Control+s");
      await waitForStatus(page, "Saved");
      assert.equal(await serverText(env.server, "here"), "on this page's server and saved");
      assert.equal(await serverText(other, "here"), null);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await other.close();
    }
  });

  test("a framed page refused the browser's storage still loads and edits, and says edits are not kept", async () => {
    await putText(env.server, "framed", "start");
    const { context, page, problems } = await freshPage(env.browser);
    try {
      // Without allow-same-origin the frame's origin is opaque: the browser
      // refuses it localStorage and IndexedDB.
      await page.route(`${env.server.url}/frame-host`, (route) =>
        route.fulfill({
          contentType: "text/html",
          body: `<!doctype html><iframe sandbox="allow-scripts allow-forms allow-modals" src="/#/framed"
                 style="width:1100px;height:700px"></iframe>`,
        }),
      );
      await page.goto(`${env.server.url}/frame-host`);
      const frame = page.frameLocator("iframe");
      const storageNote = frame.getByText("Edits are not kept in this browser");
      await storageNote.waitFor();
      await frame.getByRole("heading", { name: "framed", exact: true }).waitFor();
      const editor = frame.getByRole("textbox", { name: "Editor" });
      await editor.click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" and more");
      await frame.getByRole("status").filter({ hasText: "Saved" }).waitFor();
      await page.waitForFunction(
        async (url) => (await (await fetch(`${url}/api/files/framed.md`)).json()).content === "start and more",
        env.server.url,
      );
      // The layout switch works without storage too.
      await frame.getByRole("button", { name: "Preview only" }).click();
      assert.equal(await frame.getByRole("button", { name: "Preview only" }).getAttribute("aria-pressed"), "true");
      // The browser's own word on the dialogs' autofocus in a cross-origin frame.
      assert.deepEqual(
        problems.filter((p) => !p.includes("Blocked autofocusing")),
        [],
      );
    } finally {
      await context.close();
    }
  });
});
