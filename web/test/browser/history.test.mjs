// The history in the browser: a document's versions beside its text and one
// restored by a save; a deleted document restored from "Recently deleted",
// and refused when its name exists again; no buttons where the server keeps
// no history.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  startServer,
  launchBrowser,
  freshPage,
  openDocument,
  editorBox,
  waitForStatus,
  serverText,
  putText,
  screenshot,
} from "./harness.mjs";

describe("history and the trash", { timeout: 240000 }, () => {
  const env = {};
  before(async () => {
    env.server = await startServer({ env: { SCRIBRELD_HISTORY_DIR: "./history" } });
    env.plain = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
    await env.plain?.close();
  });

  test("a version is shown beside the current text and restored by a save", async () => {
    const { server } = env;
    await putText(server, "diary", "first draft\n");
    await putText(server, "diary", "second draft\n"); // keeps the first
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await openDocument(page, server, "diary");
      await page.getByRole("button", { name: "History" }).click();
      const dialog = page.getByRole("dialog", { name: "History" });
      const versions = dialog.getByRole("list", { name: "Versions" }).getByRole("button");
      await versions.first().waitFor();
      assert.equal(await versions.count(), 1);
      // Local time, size, age.
      assert.match(await versions.first().textContent(), /·\s12 bytes\s·\s(just now|\d+ (minute|second)s? ago)$/);
      await versions.first().click();
      await dialog.getByRole("textbox", { name: "Current text" }).getByText("second draft").waitFor();
      await dialog
        .getByRole("textbox", { name: /^Version of / })
        .getByText("first draft")
        .waitFor();
      await screenshot(page, "history-compare.png");
      await dialog.getByRole("button", { name: "Restore this version" }).click();
      await waitForStatus(page, "Saved");
      assert.equal(await serverText(server, "diary"), "first draft\n");
      assert.equal(await editorBox(page).textContent(), "first draft");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("a restore that meets a newer save is a conflict, not an overwrite", async () => {
    const { server } = env;
    await putText(server, "shared", "one\n");
    await putText(server, "shared", "two\n");
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await openDocument(page, server, "shared");
      await putText(server, "shared", "three, saved elsewhere\n");
      await page.getByRole("button", { name: "History" }).click();
      const dialog = page.getByRole("dialog", { name: "History" });
      await dialog.getByRole("list", { name: "Versions" }).getByRole("button").first().click();
      await dialog.getByRole("button", { name: "Restore this version" }).click();
      await waitForStatus(page, "Conflict");
      assert.equal(await serverText(server, "shared"), "three, saved elsewhere\n");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("a deleted document comes back from Recently deleted, unless its name exists again", async () => {
    const { server } = env;
    await putText(server, "gone for now", "keep me\n");
    await putText(server, "taken again", "old text\n");
    for (const name of ["gone for now", "taken again"]) {
      const r = await fetch(`${server.url}/api/files/${encodeURIComponent(name)}.md`, { method: "DELETE" });
      assert.equal(r.status, 204);
    }
    const { context, page, problems } = await freshPage(env.browser);
    try {
      // Deleting through the page says where the document goes.
      await putText(server, "scratch", "x\n");
      await openDocument(page, server, "scratch");
      await page.getByRole("button", { name: "Delete", exact: true }).click();
      const confirm = page.getByRole("dialog", { name: "Delete document" });
      await confirm.getByText("Delete “scratch”? It can be restored from Recently deleted.").waitFor();
      await confirm.getByRole("button", { name: "Cancel" }).click();

      await page.getByRole("button", { name: "Recently deleted" }).click();
      const dialog = page.getByRole("dialog", { name: "Recently deleted" });
      const entries = dialog.getByRole("list", { name: "Deleted documents" }).getByRole("listitem");
      await entries.first().waitFor();
      // Newest deletion first.
      assert.deepEqual(await entries.locator(".trash-name").allTextContents(), ["taken again", "gone for now"]);
      await screenshot(page, "history-trash.png");

      // The name is taken again meanwhile: refused, nothing overwritten.
      await putText(server, "taken again", "new text\n");
      await entries.filter({ hasText: "taken again" }).getByRole("button", { name: "Restore" }).click();
      await dialog.getByText("A document named “taken again” exists again.", { exact: false }).waitFor();
      assert.equal(await serverText(server, "taken again"), "new text\n");

      await entries.filter({ hasText: "gone for now" }).getByRole("button", { name: "Restore" }).click();
      await page.getByRole("heading", { name: "gone for now", exact: true }).waitFor();
      assert.equal(await serverText(server, "gone for now"), "keep me\n");
      await page.getByRole("list", { name: "Documents" }).getByText("gone for now").waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("where no history is kept, neither button is there", async () => {
    const { plain } = env;
    await putText(plain, "note", "text\n");
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await openDocument(page, plain, "note");
      await page.waitForFunction(
        () => document.getElementById("history")?.hidden && document.getElementById("trash-button")?.hidden,
      );
      assert.equal(await page.getByRole("button", { name: "History" }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "Recently deleted" }).count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
