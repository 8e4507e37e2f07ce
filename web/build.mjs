// Bundles the front end into ../static (served by scribreld from ./static).
import { build } from "esbuild";
import { copyFile, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import path from "node:path";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.env.SCRIBREL_STATIC ?? path.join(here, "..", "static");

// Markdown in the editor is @codemirror/lang-markdown's language and keys
// without its markdown(), which embeds the HTML language and with it the
// HTML, CSS and JavaScript parsers. Those stay out of the first load:
// lang-markdown's own imports of the HTML language and of completion are
// answered by a stand-in (markdown() alone uses them), and the language list's ```md blocks get
// the editor's language (src/markdownEditing.js) in place of markdown().
const markdownWithoutHtml = {
  name: "markdown-without-html",
  setup(b) {
    b.onResolve({ filter: /^@codemirror\/lang-markdown$/ }, (args) =>
      args.kind === "dynamic-import" ? { path: path.join(here, "src", "markdownEditing.js") } : undefined,
    );
    b.onResolve({ filter: /^@codemirror\/(?:lang-html|autocomplete)$/ }, (args) =>
      args.importer.includes(`${path.sep}@codemirror${path.sep}lang-markdown${path.sep}`)
        ? { path: args.path, namespace: "stand-in" }
        : undefined,
    );
    b.onLoad({ filter: /.*/, namespace: "stand-in" }, () => ({
      contents:
        'const none = () => { throw new Error("no HTML language in markdown"); };\n' +
        "export const html = none;\nexport const htmlCompletionSource = none;\nexport const CompletionContext = none;\n",
    }));
  },
};

await rm(out, { recursive: true, force: true });
await mkdir(out, { recursive: true });
// The page loads app.js and what it imports; the parts only some documents or
// moments need (the merge view, code languages) are chunks under chunks/,
// fetched by import() when first needed.
const result = await build({
  entryPoints: [path.join(here, "src", "app.js")],
  outdir: out,
  entryNames: "[name]",
  chunkNames: "chunks/[name]-[hash]",
  bundle: true,
  splitting: true,
  format: "esm",
  minify: process.env.SCRIBREL_DEBUG !== "1",
  sourcemap: false,
  target: ["chrome109", "firefox115", "safari16"],
  legalComments: "linked",
  logLevel: "warning",
  plugins: [markdownWithoutHtml],
  metafile: true,
});
for (const file of ["app.css", "favicon.svg"]) {
  await copyFile(path.join(here, "src", file), path.join(out, file));
}

// The chunks app.js imports statically are announced in the page, so the
// browser fetches them alongside app.js instead of after it.
// (Every import() target is an entry point of the metafile too.)
const entry = Object.entries(result.metafile.outputs).find(([, o]) => o.entryPoint?.endsWith("src/app.js"));
const preloads = entry[1].imports
  .filter((i) => i.kind === "import-statement")
  .map((i) => `    <link rel="modulepreload" href="${path.relative(out, path.resolve(i.path))}" />\n`)
  .join("");
const html = await readFile(path.join(here, "src", "index.html"), "utf8");
const script = '    <script type="module" src="app.js"></script>\n';
if (!html.includes(script)) throw new Error("index.html no longer loads app.js as expected");
if (process.env.SCRIBREL_METAFILE) await writeFile(process.env.SCRIBREL_METAFILE, JSON.stringify(result.metafile));
await writeFile(path.join(out, "index.html"), html.replace(script, script + preloads));
