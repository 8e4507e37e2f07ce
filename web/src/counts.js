// @ts-check
// Words and characters of a text, as the count beside the editor shows them.
//
// A word is a run of letters, digits and marks, held together by an
// apostrophe or a hyphen ("don't", "well-known"), digits by a point or comma
// ("3.14"); each Han, Hiragana or Katakana character is a word of its own,
// since those scripts put no spaces between words. Markup ("#", "**", "-",
// a task's "[x]") is no word. Characters are code
// points, line breaks not counted.

const kWord = /[\p{L}\p{N}\p{M}]+(?:['’-][\p{L}\p{N}\p{M}]+|(?<=\p{N})[.,]\p{N}+)*/gu;
const kIdeograph = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/gu;
const kIdeographOne = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;
const kSurrogatePair = /[\uD800-\uDBFF][\uDC00-\uDFFF]/g;

/** @param {string} text @returns {{ words: number, characters: number }} */
export function countText(text) {
  let words = 0;
  kWord.lastIndex = 0;
  for (let m = kWord.exec(text); m !== null; m = kWord.exec(text)) {
    const word = m[0];
    if ((word === "x" || word === "X") && text[m.index - 1] === "[" && text[m.index + 1] === "]") continue;
    if (!kIdeographOne.test(word)) {
      words += 1;
      continue;
    }
    words += (word.match(kIdeograph) ?? []).length;
    words += word.split(kIdeograph).filter((part) => part.length > 0).length;
  }
  let breaks = 0;
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) breaks += 1;
  for (let i = text.indexOf("\r"); i >= 0; i = text.indexOf("\r", i + 1)) breaks += 1;
  const pairs = (text.match(kSurrogatePair) ?? []).length;
  return { words, characters: text.length - pairs - breaks };
}

/** @param {number} n @param {string} one @param {string} many */
function plural(n, one, many) {
  return `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
}

/**
 * The line shown under the editor: the document's counts, and the
 * selection's before them when something is selected.
 * @param {{ words: number, characters: number }} doc
 * @param {{ words: number, characters: number } | null} selection
 */
export function describeCounts(doc, selection) {
  const whole = `${plural(doc.words, "word", "words")}, ${plural(doc.characters, "character", "characters")}`;
  if (!selection) return whole;
  return `Selected ${plural(selection.words, "word", "words")}, ${plural(selection.characters, "character", "characters")} of ${whole}`;
}
