// Starts a real scribreld on a free loopback port, in a temporary working
// directory whose ./static is the built bundle and with a temporary data
// directory, and drives Debian's Chromium through playwright-core.
import { before, after } from "node:test";
import { spawn, execFileSync } from "node:child_process";
import { cp, mkdtemp, rm, mkdir } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..", "..", "..");
export const outputDir = process.env.SCRIBREL_TEST_OUTPUT ?? path.join(repo, "build", "web-test-output");

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // not on PATH under this name
    }
  }
  throw new Error("no chromium on PATH (set CHROMIUM to its path)");
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForHealth(url, child, deadlineMs) {
  const deadline = Date.now() + deadlineMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`scribreld exited with ${child.exitCode}`);
    try {
      const r = await fetch(`${url}/api/health`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("scribreld did not answer its health probe in time");
}

// env: settings added to the server's environment.
export async function startServer({ env = {} } = {}) {
  const binary = path.resolve(process.env.SCRIBRELD ?? path.join(repo, "build", "plain", "scribreld"));
  const staticDir = path.resolve(process.env.SCRIBREL_STATIC ?? path.join(repo, "static"));
  const work = await mkdtemp(path.join(tmpdir(), "scribrel-web-"));
  await cp(staticDir, path.join(work, "static"), { recursive: true });
  const dataDir = path.join(work, "data");
  await mkdir(dataDir);
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  let child = null;
  let log = "";

  async function start() {
    child = spawn(binary, ["--port", String(port), "--data-dir", dataDir], {
      cwd: work,
      env: { ...process.env, ...env },
      stdio: ["ignore", "ignore", "pipe"],
    });
    // A test process that dies before its after() hook must not leave the server behind.
    const running = child;
    process.once("exit", () => running.kill("SIGKILL"));
    child.stderr.on("data", (d) => {
      log += d;
    });
    await waitForHealth(url, child, 10000);
  }

  async function stop() {
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.kill("SIGTERM");
    await exited;
  }

  await start();
  return {
    url,
    dataDir,
    work,
    get log() {
      return log;
    },
    stop,
    restart: start,
    async close() {
      await stop();
      await rm(work, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
    timeout: 30000,
  });
}

// One scribreld and one Chromium for the tests of the describe block that
// calls this: started before them, ended after them. The returned object's
// server and browser are set once the block's before() has run.
export function shareServerAndBrowser() {
  const env = {};
  before(async () => {
    env.server = await startServer();
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

// A page in a context of its own (options as for browser.newContext); problems
// collects what newPage reports.
export async function freshPage(browser, options = {}) {
  const context = await browser.newContext(options);
  const problems = [];
  const page = await newPage(context, problems);
  return { context, page, problems };
}

// A page that fails the test on any script error or CSP violation.
export async function newPage(context, problems) {
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  page.on("pageerror", (e) => problems.push(`page error: ${e.stack}`));
  page.on("console", (m) => {
    if (m.type() === "error" && !/Failed to load resource/.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  page.on("dialog", (d) => d.accept());
  return page;
}

export async function screenshot(page, name) {
  await mkdir(outputDir, { recursive: true });
  await page.screenshot({ path: path.join(outputDir, name) });
}

// ---- page helpers ----------------------------------------------------------

export const editorBox = (page) => page.getByRole("textbox", { name: "Editor" });
export const previewRegion = (page) => page.getByRole("region", { name: "Preview" });

export async function waitForStatus(page, word, timeout = 10000) {
  try {
    await page.waitForFunction((w) => document.querySelector("[role=status]")?.textContent === w, word, { timeout });
  } catch (err) {
    const seen = await page.evaluate(() => document.querySelector("[role=status]")?.textContent);
    throw new Error(`status stayed "${seen}", expected "${word}"`, { cause: err });
  }
}

// Text the server holds for a document, read through its own API (which takes
// one ".md" off the path, so the path always carries one).
export async function serverText(server, name) {
  const r = await fetch(`${server.url}/api/files/${encodeURIComponent(name)}.md`);
  if (r.status === 404) return null;
  return (await r.json()).content ?? "";
}

export async function putText(server, name, content) {
  const r = await fetch(`${server.url}/api/files/${encodeURIComponent(name)}.md`, {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ content }),
  });
  if (!r.ok) throw new Error(`PUT ${name}: ${r.status}`);
}

// Opens the app on a document and waits until its text is in the editor.
export async function openDocument(page, server, name) {
  await page.goto(`${server.url}/#/${encodeURIComponent(name)}`);
  await page.getByRole("heading", { name, exact: true }).waitFor();
  await editorBox(page).waitFor();
}
