// The editor's speed on a 1 MiB markdown document in Debian's Chromium:
// open to editable, keystroke to next frame, keystroke to the changed part of
// the preview, first preview paint, whole preview done; and the bundle's
// gzip size. Usage: node bench/web/run.mjs [scribreld] [keystrokes]
import { gzipSync } from "node:zlib";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "..", "..");
process.env.SCRIBRELD ??= process.argv[2] ?? path.join(repo, "build", "release", "scribreld");
const keystrokes = Math.min(Number(process.argv[3] ?? 200), 1000);
const { startServer, launchBrowser, putText } = await import(path.join(repo, "web", "test", "browser", "harness.mjs"));

// Mixed GFM, about 1 MiB: headings, paragraphs with inline marks and links,
// lists, task lists, tables, fenced code and quotes.
function fixture(bytes) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes; i += 1) {
    const block = [
      `## Section ${i}\n\n`,
      `Paragraph ${i} with **bold**, *emphasis*, \`code\`, ~~struck~~ and a [link](https://example.com/${i}). `.repeat(3) + "\n\n",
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

function quantile(values, q) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const text = fixture(1 << 20);
  await putText(server, "big", text);
  await putText(server, "small", "small\n");
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${server.url}/#/small`);
  await page.getByRole("heading", { name: "small", exact: true }).waitFor();

  // Open: from the hash change to an editable editor holding the document,
  // to the first painted preview section, and to the last one.
  const open = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const t0 = performance.now();
        const out = {};
        const preview = document.getElementById("preview");
        const tick = () => {
          const now = performance.now();
          const content = document.querySelector(".cm-content");
          if (out.editable === undefined && document.getElementById("doc-title").textContent === "big" && content?.isContentEditable && content.textContent.includes("Section 0")) {
            out.editable = now - t0;
          }
          if (out.editable !== undefined && out.firstPreview === undefined && preview.querySelector(".section")) {
            out.firstPreview = now - t0;
          }
          if (out.firstPreview !== undefined && !preview.querySelector(".chunk.pending")) {
            out.allPreview = now - t0;
            out.sections = preview.querySelectorAll(".section").length;
            return resolve(out);
          }
          if (now - t0 > 60000) return resolve(out);
          requestAnimationFrame(tick);
        };
        location.hash = "#/big";
        requestAnimationFrame(tick);
      }),
  );

  // Typing in the middle of the document, through the real keyboard.
  await page.getByRole("textbox", { name: "Editor" }).click();
  for (let i = 0; i < 40; i += 1) await page.keyboard.press("PageDown");
  await page.keyboard.press("End");
  await page.evaluate(() => {
    window.__frames = [];
    window.__previews = [];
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
  });
  for (let i = 0; i < keystrokes; i += 1) {
    await page.keyboard.press(i % 10 === 9 ? "Space" : "KeyA");
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(500);
  const { frames, previews } = await page.evaluate(() => ({ frames: window.__frames, previews: window.__previews }));

  const bundle = { js: 0, css: 0, html: 0 };
  for (const [key, file] of [["js", "app.js"], ["css", "app.css"], ["html", "index.html"]]) {
    bundle[key] = gzipSync(await readFile(path.join(repo, "static", file)), { level: 9 }).length;
  }
  const ms = (v) => (v === undefined ? "n/a" : `${v.toFixed(1)} ms`);
  console.log(`document: ${(text.length / 1024).toFixed(0)} KiB, ${open.sections} preview sections, ${keystrokes} keystrokes`);
  console.log(`open to editable: ${ms(open.editable)}`);
  console.log(`first preview paint: ${ms(open.firstPreview)}`);
  console.log(`whole preview done: ${ms(open.allPreview)}`);
  console.log(`keystroke to next frame: p50 ${ms(quantile(frames, 0.5))}, p95 ${ms(quantile(frames, 0.95))}, max ${ms(Math.max(...frames))}`);
  console.log(`keystroke to preview: p50 ${ms(quantile(previews, 0.5))}, p95 ${ms(quantile(previews, 0.95))} (${previews.length} updates)`);
  console.log(`bundle gzip: app.js ${bundle.js} B, app.css ${bundle.css} B, index.html ${bundle.html} B, total ${((bundle.js + bundle.css + bundle.html) / 1024).toFixed(1)} KiB`);
} finally {
  await browser.close();
  await server.close();
}
