// @ts-check
// Three-way merge of a document's text by lines: base is the text both sides
// started from, ours the local edit, theirs what the server holds now.
import { diff3Merge } from "node-diff3";

function lines(text) {
  // Keep each line's end so joining the pieces gives back the text exactly,
  // a missing final newline included.
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

// Answers { clean: true, text } or { clean: false, text, conflicts } where
// text holds ours wherever the sides disagree (the safest default to show)
// and conflicts counts the regions that need the user.
export function merge3(base, ours, theirs) {
  if (ours === theirs) return { clean: true, text: ours, conflicts: 0 };
  if (ours === base) return { clean: true, text: theirs, conflicts: 0 };
  if (theirs === base) return { clean: true, text: ours, conflicts: 0 };
  const regions = diff3Merge(lines(ours), lines(base), lines(theirs), { excludeFalseConflicts: true });
  let text = "";
  let conflicts = 0;
  for (const region of regions) {
    if (region.ok) {
      text += region.ok.join("");
    } else {
      conflicts += 1;
      text += region.conflict.a.join("");
    }
  }
  return { clean: conflicts === 0, text, conflicts };
}
