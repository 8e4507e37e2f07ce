// @ts-check
// Colours for fenced code in the preview, from the same Lezer parsers the
// editor uses: a language is loaded the first time a block names it, and the
// blocks waiting for it are painted again once it is there.
import { LanguageDescription } from "@codemirror/language";
import { highlightCode, classHighlighter } from "@lezer/highlight";

/** @param {string} s */
function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => (c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;"));
}

/**
 * The language a fence's info string names by name, alias or file extension
 * ("js", "Python", "py", "c++ {.x}"), or null.
 * @param {readonly LanguageDescription[]} languages @param {string} info
 */
export function languageFor(languages, info) {
  const name = /\S*/.exec(info)?.[0] ?? "";
  if (!name) return null;
  const lower = name.toLowerCase();
  return (
    LanguageDescription.matchLanguageName(languages, name, true) ??
    languages.find((l) => l.extensions.includes(lower)) ??
    null
  );
}

/**
 * A markdown-it highlight function. onLoaded(description) is called when a
 * language a block asked for has been loaded.
 * languages is the list, or a function that answers it (null while it is
 * not loaded: loadLanguages then fetches it, and onLoaded(null) follows).
 * @param {object} options
 * @param {readonly LanguageDescription[] | (() => readonly LanguageDescription[] | null)} options.languages
 * @param {() => Promise<unknown>} [options.loadLanguages]
 * @param {(language: LanguageDescription | null) => void} options.onLoaded
 * @returns {(code: string, info: string) => string}
 */
export function createCodeHighlighter({ languages, loadLanguages = async () => {}, onLoaded }) {
  /** @type {Set<LanguageDescription>} */
  const loading = new Set();
  let listAsked = false;
  return (code, info) => {
    const list = typeof languages === "function" ? languages() : languages;
    if (!list) {
      if (!listAsked && /\S/.test(info)) {
        listAsked = true;
        loadLanguages().then(
          () => onLoaded(null),
          () => {},
        );
      }
      return "";
    }
    const language = languageFor(list, info);
    if (!language) return "";
    if (!language.support) {
      if (!loading.has(language)) {
        loading.add(language);
        language.load().then(
          () => onLoaded(language),
          () => {}, // left plain: the code is still shown
        );
      }
      return "";
    }
    const tree = language.support.language.parser.parse(code);
    let html = "";
    highlightCode(
      code,
      tree,
      classHighlighter,
      (text, classes) => {
        html += classes ? `<span class="${classes}">${escapeHtml(text)}</span>` : escapeHtml(text);
      },
      () => {
        html += "\n";
      },
    );
    return html;
  };
}
