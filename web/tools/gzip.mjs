// Writes NAME.gz beside each file of the built front end that is worth coding
// (app.js and app.css always, any other file over 1 KiB), gzip at level 9;
// scribreld sends NAME.gz in place of NAME to clients that allow gzip. A .gz
// left over from a file that no longer qualifies (or is gone) is removed.
// Run after build.mjs (make web does): node tools/gzip.mjs [static directory]
// @ts-check
import { readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { constants, gzipSync } from "node:zlib";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.argv[2] ?? process.env.SCRIBREL_STATIC ?? path.join(here, "..", "..", "static");
const always = new Set(["app.js", "app.css"]);
const threshold = 1024;

/**
 * Every regular file under dir, as paths.
 * @param {string} dir
 * @returns {Promise<string[]>}
 */
async function filesUnder(dir) {
  const found = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...(await filesUnder(p)));
    else if (entry.isFile()) found.push(p);
  }
  return found;
}

const files = await filesUnder(out);
const wanted = new Set();
let before = 0;
let after = 0;
for (const file of files) {
  if (file.endsWith(".gz")) continue;
  const size = (await stat(file)).size;
  if (size <= threshold && !always.has(path.relative(out, file))) continue;
  const coded = gzipSync(await readFile(file), { level: constants.Z_BEST_COMPRESSION });
  await writeFile(`${file}.gz`, coded);
  wanted.add(`${file}.gz`);
  before += size;
  after += coded.length;
}
for (const file of files) if (file.endsWith(".gz") && !wanted.has(file)) await rm(file);
console.log(`gzip: ${wanted.size} files, ${before} bytes coded to ${after}`);
