// The search query and term marking as the page reads them, and the link
// forms backlinks look for.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { splitQuery, fold, markRanges, linkForms, phraseFor, linksTo } from "../../src/search-terms.js";

describe("search terms", () => {
  test("the query splits as the server splits it", () => {
    const cases = [
      ["cafe", ["cafe"]],
      ["  two\twords ", ["two", "words"]],
      ['"olive oil" salt', ["olive oil", "salt"]],
      ['pre"fix sub"post', ["pre", "fix sub", "post"]],
      ['open "runs to the end', ["open", "runs to the end"]],
      ['"" x', ["x"]],
      ["", []],
    ];
    for (const [query, terms] of cases) assert.deepEqual(splitQuery(query), terms, query);
  });

  test("folding ignores case and accents", () => {
    const cases = [
      ["Café", "cafe"],
      ["STRASSE", "strasse"],
      ["Straße", "strasse"],
      ["Ευρώ", "ευρω"],
      ["ÅNGSTRÖM", "angstrom"],
      ["e\u0301te\u0301", "ete"],
    ];
    for (const [text, folded] of cases) assert.equal(fold(text), folded, text);
  });

  test("marks cover the original characters, merged where they touch", () => {
    const cases = [
      [
        "Le Café, CAFE",
        ["cafe"],
        [
          [3, 7],
          [9, 13],
        ],
      ],
      ["Die Straße", ["strasse"], [[4, 10]]],
      ["e\u0301t\u00e9", ["ete"], [[0, 4]]],
      ["abcabc", ["abc", "ca"], [[0, 6]]],
      ["olive oil and olive", ["olive oil"], [[0, 9]]],
      ["𝒜 x cafe", ["cafe"], [[5, 9]]],
      ["nothing here", ["zebra"], []],
    ];
    for (const [text, terms, ranges] of cases) assert.deepEqual(markRanges(text, terms), ranges, text);
  });

  test("link forms, their phrases, and lines that link exactly", () => {
    assert.deepEqual(linkForms("notes"), ["[[notes]]", "[[notes|", "](#/notes)", "](notes.md)"]);
    assert.deepEqual(linkForms("my notes").slice(4), ["](#/my%20notes)", "](my%20notes.md)"]);
    assert.equal(phraseFor("[[notes]]"), '"[[notes]]"');
    assert.equal(phraseFor('[[say "hi"]]'), "[[say  hi ]]");
    const cases = [
      ["see [[notes]] here", true],
      ["see [[notes|the notes]]", true],
      ["[link](#/notes) and more", true],
      ["[file](notes.md)", true],
      ["[[Notes]] differs in case", false],
      ["[[notes and more]]", false],
      ["](#/notes-old)", false],
    ];
    for (const [line, links] of cases) assert.equal(linksTo(line, "notes"), links, line);
  });
});
