// The editor's speed in Debian's Chromium, against a real scribreld:
//  - cold open: a new browser context (empty cache) navigates to #/big, a
//    1 MiB mixed-markdown document; from navigation start to an editable
//    editor holding it, and to the frame that paints the preview's first
//    heading; then to the whole preview;
//  - keystroke to next frame (and to the preview's change) in the middle of
//    that document, inside a 1 MiB single-line paragraph, and in a 50,000-line
//    document right after it opened, while its preview paints (with the
//    longest main-thread task seen meanwhile);
//  - first-load JavaScript + CSS: the gzip size of what a cold load of the page
//    fetches (the parts loaded on demand are listed apart).
// Usage: node bench/web/run.mjs [scribreld] [keystrokes] [cases: open,long,lines]
// (SCRIBREL_LONG_MIB=5 makes the single-line paragraph 5 MiB.)
import { gzipSync } from "node:zlib";
import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..", "..");
process.env.SCRIBRELD ??= process.argv[2] ?? path.join(repo, "build", "release", "scribreld");
const keystrokes = Math.min(Number(process.argv[3] ?? 200), 1000);
const cases = new Set((process.argv[4] ?? "open,long,lines").split(","));
const longMiB = Math.min(Math.max(Number(process.env.SCRIBREL_LONG_MIB ?? 1), 1), 16);
const staticDir = process.env.SCRIBREL_STATIC ?? path.join(repo, "static");
const { startServer, launchBrowser, putText } = await import(path.join(repo, "web", "test", "browser", "harness.mjs"));

// Mixed GFM, about `bytes`: headings, paragraphs with inline marks and links,
// lists, task lists, tables, fenced code and quotes.
function mixed(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const block = [
      `## Section ${i}\n\n`,
      `Paragraph ${i} with **bold**, *emphasis*, \`code\`, ~~struck~~ and a [link](https://example.com/${i}). `.repeat(3) +
        "\n\n",
      `- item one of ${i}\n- item two with *marks*\n  - nested item\n\n`,
      `- [x] done task ${i}\n- [ ] open task ${i}\n\n`,
      `| col a | col b | col c |\n|---|:---:|---:|\n| ${i} | b${i} | c${i} |\n| more | cells | here |\n\n`,
      "```js\nfunction f" + i + "(x) {\n  return x * " + i + ";\n}\n```\n\n",
      `> A quote in section ${i}, with a line\n> that goes on.\n\n`,
    ].join("");
    parts.push(block);
    size += block.length;
  }
  return parts.join("");
}

// One paragraph of `bytes` on a single line, with inline marks all along.
function longLine(bytes) {
  const unit = "words with **bold**, *emphasis*, `code` and a [link](https://example.com/x) ";
  return `# One long line\n\n${unit.repeat(Math.ceil(bytes / unit.length))}\n\nafter\n`;
}

// `lines` short lines: paragraphs of four lines, a heading every 100 lines.
function manyLines(lines) {
  const out = [];
  for (let i = 0; i < lines; i += 1) {
    if (i % 100 === 0) out.push(`## Part ${i / 100}`);
    else if (i % 5 === 0) out.push("");
    else out.push(`line ${i} of the document, with *a mark* and \`code\``);
  }
  return out.join("\n") + "\n";
}

function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

// Installed before the page's own scripts: notes, from navigation start, the
// frame in which the editor holds the document and is editable, the frame in
// which the preview first holds a heading, and the one where it is complete.
function watchOpen(name) {
  const out = { longest: 0 };
  window.__open = out;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) out.longest = Math.max(out.longest, e.duration);
  }).observe({ type: "longtask", buffered: true });
  const tick = (now) => {
    const content = document.querySelector(".cm-content");
    const preview = document.getElementById("preview");
    if (
      out.editable === undefined &&
      document.getElementById("doc-title")?.textContent === name &&
      content?.isContentEditable &&
      content.textContent.length > 0
    ) {
      out.editable = now;
    }
    if (out.heading === undefined && preview?.querySelector("h1, h2, h3, h4, h5, h6")) out.heading = now;
    if (out.heading !== undefined && out.done === undefined && !preview.querySelector(".chunk.pending")) out.done = now;
    if (out.done === undefined && now < 60000) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// Times every keystroke from its keydown to a task after the next frame, and
// to a task after the frame that follows the preview's next change.
function watchKeys() {
  window.__frames = [];
  window.__previews = [];
  window.__longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
  }).observe({ type: "longtask" });
  const preview = document.getElementById("preview");
  let last = 0;
  document.addEventListener(
    "keydown",
    (e) => {
      last = e.timeStamp;
      const t = last;
      requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - t), 0));
    },
    true,
  );
  new MutationObserver(() => {
    const t = last;
    requestAnimationFrame(() => setTimeout(() => window.__previews.push(performance.now() - t), 0));
  }).observe(preview, { childList: true, subtree: true });
}

async function type(page, count) {
  for (let i = 0; i < count; i += 1) {
    await page.keyboard.press(i % 10 === 9 ? "Space" : "KeyA");
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(500);
  return page.evaluate(() => ({
    frames: window.__frames,
    previews: window.__previews,
    longest: window.__longest,
    pending: document.querySelectorAll("#preview .chunk.pending").length,
  }));
}

// A cold page (new context: empty cache) opened on a document by its link.
async function coldOpen(browser, server, name) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  const page = await context.newPage();
  const loaded = [];
  page.on("response", (r) => loaded.push(new URL(r.url()).pathname));
  await page.addInitScript(watchOpen, name);
  await page.goto(`${server.url}/#/${encodeURIComponent(name)}`);
  await page.waitForFunction(() => window.__open?.editable !== undefined, null, { timeout: 60000 });
  return { context, page, loaded };
}

const ms = (v) => (v === undefined ? "n/a" : `${v.toFixed(1)} ms`);
const keys = (label, r) =>
  console.log(
    `${label}: next frame p50 ${ms(quantile(r.frames, 0.5))}, p95 ${ms(quantile(r.frames, 0.95))}, max ${ms(Math.max(...r.frames))}; ` +
      `preview p50 ${ms(quantile(r.previews, 0.5))}, p95 ${ms(quantile(r.previews, 0.95))}; longest task ${ms(r.longest)}`,
  );

const server = await startServer();
const browser = await launchBrowser();
try {
  const big = mixed(1 << 20);
  await putText(server, "big", big);
  await putText(server, "long line", longLine(longMiB << 20));
  await putText(server, "lines", manyLines(50000));

  // Cold open of the 1 MiB document, then typing in its middle.
  if (cases.has("open")) {
    const { context, page, loaded } = await coldOpen(browser, server, "big");
    await page.waitForFunction(() => window.__open?.done !== undefined, null, { timeout: 60000 });
    const open = await page.evaluate(() => window.__open);
    console.log(`document: ${(big.length / 1024).toFixed(0)} KiB mixed, ${keystrokes} keystrokes per case`);
    console.log(`cold open to editable: ${ms(open.editable)} from navigation start`);
    console.log(`cold open to first preview heading painted: ${ms(open.heading)}`);
    console.log(`cold open to whole preview: ${ms(open.done)}; longest task meanwhile ${ms(open.longest)}`);

    await page.getByRole("textbox", { name: "Editor" }).click();
    for (let i = 0; i < 40; i += 1) await page.keyboard.press("PageDown");
    await page.keyboard.press("End");
    await page.evaluate(watchKeys);
    keys("typing mid-document (1 MiB)", await type(page, keystrokes));
    await context.close();

    // What the cold load fetched, and what the build holds besides.
    const files = (await readdir(staticDir, { recursive: true })).filter((f) => /\.(js|css)$/.test(f));
    const size = async (f) => gzipSync(await readFile(path.join(staticDir, f)), { level: 9 }).length;
    let first = 0;
    const lazy = [];
    const firstFiles = [];
    for (const f of files) {
      const bytes = await size(f);
      if (loaded.includes(`/${f}`)) {
        first += bytes;
        firstFiles.push(`${f} ${(bytes / 1024).toFixed(1)}`);
      } else lazy.push(`${f} ${(bytes / 1024).toFixed(1)}`);
    }
    console.log(`fetched by the cold load, gzip -9 KiB: ${firstFiles.join(", ")}`);
    const entry = (await size("app.js")) + (await size("app.css"));
    console.log(`first-load JS + CSS (app.js, app.css and their static imports), gzip -9: ${await firstLoad(entry)}`);
    console.log(`not fetched by that load (on demand), gzip -9 KiB: ${lazy.join(", ") || "none"}`);
  }

  // Typing inside a 1 MiB paragraph that is a single line.
  if (cases.has("long")) {
    const { context, page } = await coldOpen(browser, server, "long line");
    await page.getByRole("textbox", { name: "Editor" }).click();
    await page.keyboard.press("Control+End");
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    await page.evaluate(watchKeys);
    keys(`typing in a ${longMiB} MiB single-line paragraph`, await type(page, keystrokes));
    await context.close();
  }

  // Typing in a 50,000-line document as soon as it is editable, while its
  // preview paints.
  if (cases.has("lines")) {
    const { context, page } = await coldOpen(browser, server, "lines");
    await page.evaluate(watchKeys);
    await page.getByRole("textbox", { name: "Editor" }).focus();
    const r = await type(page, Math.min(keystrokes, 60));
    const open = await page.evaluate(() => window.__open);
    keys("typing in 50,000 lines while the preview paints", r);
    console.log(
      `  (editable at ${ms(open.editable)}, preview complete at ${ms(open.done)}; longest task since navigation ${ms(open.longest)})`,
    );
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
}

// The entry's static imports: the chunks app.js names in its import
// statements (not its import() calls), followed through.
async function firstLoad(entryBytes) {
  const seen = new Set();
  let total = entryBytes;
  const visit = async (file) => {
    const code = await readFile(path.join(staticDir, file), "utf8");
    for (const m of code.matchAll(/\bimport\s*(?:[\w$*{}\s,]+from\s*)?["']\.\/([^"']+)["']/g)) {
      const dep = path.posix.join(path.posix.dirname(file), m[1]);
      if (seen.has(dep)) continue;
      seen.add(dep);
      total += gzipSync(await readFile(path.join(staticDir, dep)), { level: 9 }).length;
      await visit(dep);
    }
  };
  await visit("app.js");
  return `${(total / 1024).toFixed(1)} KiB (${seen.size} chunks besides app.js)`;
}
