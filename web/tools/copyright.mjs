// Writes packaging/copyright, the Debian package's machine-readable copyright
// file: the project's own licence, then one stanza for each package the
// editor's bundle may hold (every runtime package of package-lock.json), with
// the licence the lock file records and the copyright lines of its licence
// file. Run after a change of the front end's dependencies:
//   node web/tools/copyright.mjs
// The unit tests fail while the committed file differs from what this writes.
// @ts-check
import { readFile, readdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");
export const copyrightPath = path.join(web, "..", "packaging", "copyright");

// Licence files that carry no line of their own that starts with "Copyright".
/** @type {Record<string, string>} */
const holders = {
  argparse: "2001-2020 Python Software Foundation",
  dompurify: "Dr.-Ing. Mario Heiderich, Cure53",
};

// What a package is for when it is not plainly part of the bundle.
/** @type {Record<string, string>} */
const comments = {
  argparse: "markdown-it's command line; not in the bundle",
  "@types/trusted-types": "type declarations for DOMPurify; not in the bundle",
};

/** @param {string} dir */
async function copyrightLines(dir) {
  const names = (await readdir(dir)).filter((n) => /^licen[cs]e/i.test(n));
  const lines = new Set();
  for (const name of names) {
    const text = await readFile(path.join(dir, name), "utf8");
    for (const line of text.split("\n")) {
      const m = /^\s*Copyright\s*(?:\(c\)|©)?\s*(.+?)\s*(?:<br\/>)?$/i.exec(line);
      if (!m || /notice|license|holders/i.test(m[1])) continue;
      lines.add(
        m[1]
          .replace(/&lt;/g, "<")
          .replace(/&gt;/g, ">")
          .replace(/^by\s+/i, ""),
      );
    }
  }
  return [...lines];
}

/** The file's text, from package-lock.json and node_modules. */
export async function copyrightText() {
  const lock = JSON.parse(await readFile(path.join(web, "package-lock.json"), "utf8"));
  let out = `Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: scribreld
Comment: The front end under /usr/share/scribreld/static is one bundle built
 from web/ and the npm packages listed below, at the versions of
 web/package-lock.json.

Files: *
Copyright: 2026 The scribreld developers
License: MIT
`;
  /** @type {Map<string, string>} licence -> the directory of a package that has it */
  const licences = new Map([["MIT", path.join(web, "..")]]);
  const packages = Object.entries(lock.packages)
    .filter(([key, p]) => key.startsWith("node_modules/") && !p.dev)
    .map(([key, p]) => ({ name: key.slice("node_modules/".length), ...p }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const p of packages) {
    const found = holders[p.name] ? [holders[p.name]] : await copyrightLines(path.join(web, "node_modules", p.name));
    if (found.length === 0) throw new Error(`no copyright line for ${p.name}: add it to holders`);
    const licence = String(p.license).replace(/^\((.*)\)$/, "$1");
    for (const l of licence.split(/ OR | AND /))
      if (!licences.has(l)) licences.set(l, path.join(web, "node_modules", p.name));
    out += `\nFiles: web/node_modules/${p.name}/*\nCopyright: ${found.join("\n ")}\nLicense: ${licence}\n`;
    out += `Comment: npm package ${p.name} ${p.version}${comments[p.name] ? `; ${comments[p.name]}` : ""}\n`;
  }
  for (const l of [...licences.keys()].sort()) {
    out += `\nLicense: ${l}\n${await licenceText(l, /** @type {string} */ (licences.get(l)))}`;
  }
  return out;
}

// Debian ships these texts itself.
const common = new Set(["Apache-2.0", "MPL-2.0"]);

/**
 * A licence's text, as a stanza's continuation lines: Debian's copy where it
 * has one, else the text of a package's licence file less its copyright lines.
 * @param {string} id
 * @param {string} dir
 */
async function licenceText(id, dir) {
  if (common.has(id)) return ` On Debian systems the full text is in /usr/share/common-licenses/${id}.\n`;
  const name = (await readdir(dir)).filter((n) => /^licen[cs]e/i.test(n)).sort()[0];
  const text = (await readFile(path.join(dir, name), "utf8"))
    .split("\n")
    .filter(
      (line) => !/^\s*Copyright\s*(\(c\)|©|\d)/i.test(line) && !/^(MIT License|The MIT License.*)$/.test(line.trim()),
    )
    .join("\n")
    .trim();
  return (
    text
      .split("\n")
      .map((line) => (line.trim() === "" ? " ." : ` ${line.trimEnd()}`))
      .join("\n") + "\n"
  );
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  await writeFile(copyrightPath, await copyrightText());
}
