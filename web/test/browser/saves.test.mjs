// Saves that fail, a server that goes away, edits kept across a reload, and
// two pages on one document.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import {
  shareServerAndBrowser,
  freshPage,
  startServer,
  newPage,
  editorBox,
  waitForStatus,
  serverText,
  putText,
  openDocument,
} from "./harness.mjs";

describe("saves", { timeout: 180000 }, () => {
  const env = shareServerAndBrowser();

  test("a save the server refuses with a 500 keeps the text, says so, and goes through later", async () => {
    await putText(env.server, "fails", "start\n");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "fails");
    const failing = (route) =>
      route.request().method() === "PUT"
        ? route.fulfill({ status: 500, contentType: "application/json", body: '{"error":"failed to update file"}\n' })
        : route.continue();
    await page.route("**/api/files/fails.md", failing);
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("kept");
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Save failed");
    await page.getByText("Not saved. The server failed: failed to update file.").waitFor();
    assert.equal(await serverText(env.server, "fails"), "start\n");
    assert.match(await editorBox(page).textContent(), /kept/);
    await page.unroute("**/api/files/fails.md", failing);
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved");
    assert.equal(await serverText(env.server, "fails"), "start\nkept");
    assert.deepEqual(problems, []);
    await context.close();
  });

  test("a stopped server: the page says Offline, then saves by itself once it is back", async () => {
    await putText(env.server, "restart", "");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "restart");
    await env.server.stop();
    try {
      await editorBox(page).click();
      await page.keyboard.type("written while the server was down");
      await waitForStatus(page, "Offline", 5000);
      await page.getByText("Not saved: the server cannot be reached.", { exact: false }).waitFor();
    } finally {
      await env.server.restart();
    }
    await waitForStatus(page, "Saved", 15000);
    assert.equal(await serverText(env.server, "restart"), "written while the server was down");
    assert.deepEqual(
      problems.filter((p) => !p.includes("ERR_CONNECTION_REFUSED")),
      [],
    );
    await context.close();
  });

  test("edits made offline survive a reload and are replayed when the server answers again", async () => {
    await putText(env.server, "journal", "first line\n");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "journal");
    const abort = (route) => route.abort("internetdisconnected");
    await context.route("**/api/**", abort);
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("second line\n");
    await waitForStatus(page, "Offline", 5000);
    await page.reload();
    await editorBox(page).waitFor();
    await page.getByText("Restored edits kept in this browser.").waitFor();
    assert.match(await editorBox(page).textContent(), /second line/);
    assert.equal(await serverText(env.server, "journal"), "first line\n");
    await context.unroute("**/api/**", abort);
    await page.keyboard.press("Control+s");
    await waitForStatus(page, "Saved", 15000);
    assert.equal(await serverText(env.server, "journal"), "first line\nsecond line\n");
    // Nothing is left to replay: a new page shows the saved text and no notice.
    const again = await context.newPage();
    await openDocument(again, env.server, "journal");
    await again.waitForTimeout(300);
    assert.equal(await again.getByText("Restored edits kept in this browser.").count(), 0);
    assert.deepEqual(
      problems.filter((p) => !p.includes("ERR_INTERNET_DISCONNECTED")),
      [],
    );
    await context.close();
  });

  test("a tab closed while offline leaves its edits offered on the next visit", async () => {
    await putText(env.server, "closed offline", "kept\n");
    const { context, page, problems } = await freshPage(env.browser);
    await openDocument(page, env.server, "closed offline");
    const abort = (route) => route.abort("internetdisconnected");
    await context.route("**/api/**", abort);
    await editorBox(page).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("typed offline\n");
    await waitForStatus(page, "Offline", 5000);
    await page.close();
    await context.unroute("**/api/**", abort);
    assert.equal(await serverText(env.server, "closed offline"), "kept\n");

    const later = await newPage(context, problems);
    await later.goto(`${env.server.url}/`);
    const kept = later.getByRole("list", { name: "Not saved yet" });
    await kept.getByRole("link", { name: "closed offline" }).click();
    await later.getByText("Restored edits kept in this browser.").waitFor();
    await waitForStatus(later, "Saved");
    assert.equal(await serverText(env.server, "closed offline"), "kept\ntyped offline\n");
    assert.deepEqual(
      problems.filter((p) => !p.includes("ERR_INTERNET_DISCONNECTED")),
      [],
    );
    await context.close();
  });

  test("a page from another origin works through the cross-origin layer, without conditions", async () => {
    const pageServer = await startServer();
    const { context, page, problems } = await freshPage(env.browser);
    try {
      await page.goto(`${pageServer.url}/?api=${encodeURIComponent(env.server.url)}`);
      await page.getByRole("button", { name: "New document" }).first().click();
      await page.getByRole("textbox", { name: "Document name" }).fill("from afar");
      await page.getByRole("button", { name: "Create" }).click();
      await editorBox(page).click();
      await page.keyboard.type("saved across origins");
      await page.keyboard.press("Control+s");
      await waitForStatus(page, "Saved");
      assert.equal(await serverText(env.server, "from afar"), "saved across origins");
      assert.equal(await serverText(pageServer, "from afar"), null);
      // A deep link that carries ?api= opens the document from the other origin.
      await page.goto(`${pageServer.url}/?api=${encodeURIComponent(env.server.url)}#/from%20afar`);
      await page.reload();
      await page.getByRole("heading", { name: "from afar", exact: true }).waitFor();
      assert.match(await editorBox(page).textContent(), /saved across origins/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await pageServer.close();
    }
  });

  test("two pages on one document see each other's saves", async () => {
    await putText(env.server, "shared", "one\ntwo\n");
    const context = await env.browser.newContext();
    const problems = [];
    const a = await newPage(context, problems);
    const b = await newPage(context, problems);
    await openDocument(a, env.server, "shared");
    await openDocument(b, env.server, "shared");
    await editorBox(a).click();
    await a.keyboard.press("Control+End");
    await a.keyboard.type("three from a\n");
    await a.keyboard.press("Control+s");
    await waitForStatus(a, "Saved");
    await b.waitForFunction(() => document.querySelector(".cm-content")?.textContent.includes("three from a"), null, {
      timeout: 5000,
    });
    await editorBox(b).click();
    await b.keyboard.press("Control+Home");
    await b.keyboard.type("zero from b\n");
    await b.keyboard.press("Control+s");
    await waitForStatus(b, "Saved");
    await a.waitForFunction(() => document.querySelector(".cm-content")?.textContent.includes("zero from b"), null, {
      timeout: 5000,
    });
    assert.equal(await serverText(env.server, "shared"), "zero from b\none\ntwo\nthree from a\n");
    await waitForStatus(a, "Saved");
    assert.deepEqual(problems, []);
    await context.close();
  });
});
