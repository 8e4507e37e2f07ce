// Bundles the front end into ../static (served by scribreld from ./static).
import { build } from "esbuild";
import { copyFile, mkdir, rm } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.env.SCRIBREL_STATIC ?? path.join(here, "..", "static");

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
await build({
  entryPoints: [path.join(here, "src", "app.js")],
  outfile: path.join(out, "app.js"),
  bundle: true,
  format: "esm",
  minify: process.env.SCRIBREL_DEBUG !== "1",
  sourcemap: false,
  target: ["chrome109", "firefox115", "safari16"],
  legalComments: "linked",
  logLevel: "warning",
});
for (const file of ["index.html", "app.css", "favicon.svg"]) {
  await copyFile(path.join(here, "src", file), path.join(out, file));
}
