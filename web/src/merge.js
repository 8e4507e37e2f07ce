// @ts-check
// Three-way merge of a document's text: base is the text both sides started
// from, ours the local edit, theirs what the server holds now. Lines first;
// a region where both sides changed lines is tried again word by word, so
// edits to different words of a line, or to neighbouring lines, still merge.

/** @param {string} text */
function lines(text) {
  // Keep each line's end so joining the pieces gives back the text exactly,
  // a missing final newline included.
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

// Words, runs of punctuation and runs of white space, each a token of its
// own: a space or line break between two edits is text neither side touched,
// which keeps the edits apart.
const kToken = /\s+|[\p{L}\p{M}\p{N}_]+|[^\s\p{L}\p{M}\p{N}_]+/gu;

/** @param {string} text */
function words(text) {
  return text.match(kToken) ?? [];
}

// Beyond this many single-token edits between two texts the shortest edit
// script is not searched for: the span from the first to the last difference
// counts as one change (a merge that is safe, only less eager).
const kMaxEdits = 2000;

/**
 * The changes that turn o into x, in order, as [oStart, oEnd, xStart, xEnd]
 * (half-open ranges of token indices); tokens are compared as numbers.
 * @param {Int32Array} o @param {Int32Array} x
 * @returns {number[][]}
 */
function changes(o, x) {
  let head = 0;
  while (head < o.length && head < x.length && o[head] === x[head]) head++;
  let tail = 0;
  while (tail < o.length - head && tail < x.length - head && o[o.length - 1 - tail] === x[x.length - 1 - tail]) tail++;
  const n = o.length - head - tail;
  const m = x.length - head - tail;
  if (n === 0 && m === 0) return [];
  const whole = [[head, head + n, head, head + m]];
  if (n === 0 || m === 0) return whole;
  const a = o.subarray(head, head + n);
  const b = x.subarray(head, head + m);

  // Myers' greedy search along diagonals k = i - j, keeping each round's
  // furthest reach to walk back along afterwards.
  const limit = Math.min(n + m, kMaxEdits);
  const off = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  /** @type {Int32Array[]} */
  const trace = [];
  let found = false;
  for (let d = 0; d <= limit && !found; d++) {
    for (let k = -d; k <= d; k += 2) {
      let i = k === -d || (k !== d && v[off + k - 1] < v[off + k + 1]) ? v[off + k + 1] : v[off + k - 1] + 1;
      let j = i - k;
      while (i < n && j < m && a[i] === b[j]) {
        i++;
        j++;
      }
      v[off + k] = i;
      if (i >= n && j >= m) {
        found = true;
        break;
      }
    }
    trace.push(v.slice(off - d, off + d + 1));
  }
  if (!found) return whole;

  // Walk back: each round is one token deleted or inserted, then a run of
  // equal tokens (a snake) up to where the round ended.
  /** @type {number[][]} */
  const snakes = [];
  let i = n;
  let j = m;
  for (let d = trace.length - 1; d > 0; d--) {
    const prev = trace[d - 1];
    const at = (/** @type {number} */ k) => prev[k + d - 1];
    const k = i - j;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const pk = down ? k + 1 : k - 1;
    const pi = at(pk);
    const pj = pi - pk;
    const si = down ? pi : pi + 1;
    const sj = down ? pj + 1 : pj;
    if (i > si) snakes.push([si, sj, i - si]);
    i = pi;
    j = pj;
  }
  if (i > 0) snakes.push([0, 0, i]);
  snakes.reverse();

  const out = [];
  let pi = 0;
  let pj = 0;
  for (const [si, sj, len] of snakes) {
    if (si > pi || sj > pj) out.push([head + pi, head + si, head + pj, head + sj]);
    pi = si + len;
    pj = sj + len;
  }
  if (pi < n || pj < m) out.push([head + pi, head + n, head + pj, head + m]);
  return out;
}

/**
 * @typedef {{ ok: string[] } | { conflict: { a: string[], o: string[], b: string[] } }} Region
 */

/**
 * Merges token lists: the stretches only one side changed take that side's
 * tokens; a stretch both changed, the same way, is taken once; a stretch both
 * changed differently (or touched at the same place) is a conflict.
 * @param {string[]} o @param {string[]} a @param {string[]} b
 * @returns {Region[]}
 */
function merge3Tokens(o, a, b) {
  /** @type {Map<string, number>} */
  const ids = new Map();
  const code = (/** @type {string[]} */ list) =>
    Int32Array.from(list, (t) => ids.get(t) ?? (ids.set(t, ids.size), ids.size - 1));
  const oc = code(o);
  const ours = changes(oc, code(a)).map((h) => ({ side: 0, h }));
  const theirs = changes(oc, code(b)).map((h) => ({ side: 1, h }));
  const all = [...ours, ...theirs].sort((p, q) => p.h[0] - q.h[0] || p.h[1] - q.h[1]);

  /** @type {Region[]} */
  const regions = [];
  let done = 0; // tokens of o already accounted for
  const delta = [0, 0]; // how much longer each side is than o before `done`
  const stable = (/** @type {number} */ to) => {
    if (to > done) regions.push({ ok: o.slice(done, to) });
  };
  for (let n = 0; n < all.length;) {
    let start = all[n].h[0];
    let end = all[n].h[1];
    const sides = [false, false];
    const grown = [0, 0];
    // Gather every change that overlaps or touches the region.
    while (n < all.length && all[n].h[0] <= end) {
      const { side, h } = all[n];
      end = Math.max(end, h[1]);
      sides[side] = true;
      grown[side] += h[3] - h[2] - (h[1] - h[0]);
      n++;
    }
    stable(start);
    const slice = (/** @type {string[]} */ list, /** @type {number} */ side) =>
      list.slice(start + delta[side], end + delta[side] + grown[side]);
    const mine = slice(a, 0);
    const other = slice(b, 1);
    if (!sides[1]) regions.push({ ok: mine });
    else if (!sides[0]) regions.push({ ok: other });
    else if (mine.length === other.length && mine.every((t, i) => t === other[i])) regions.push({ ok: mine });
    else regions.push({ conflict: { a: mine, o: o.slice(start, end), b: other } });
    delta[0] += grown[0];
    delta[1] += grown[1];
    done = end;
  }
  stable(o.length);
  return regions;
}

/**
 * Answers { clean: true, text } or { clean: false, text, conflicts } where
 * text holds ours wherever the sides disagree (the safest default to show)
 * and conflicts counts the regions that need the user.
 * @param {string} base @param {string} ours @param {string} theirs
 * @returns {{ clean: boolean, text: string, conflicts: number }}
 */
export function merge3(base, ours, theirs) {
  if (ours === theirs) return { clean: true, text: ours, conflicts: 0 };
  if (ours === base) return { clean: true, text: theirs, conflicts: 0 };
  if (theirs === base) return { clean: true, text: ours, conflicts: 0 };
  let text = "";
  let conflicts = 0;
  for (const region of merge3Tokens(lines(base), lines(ours), lines(theirs))) {
    if ("ok" in region) {
      text += region.ok.join("");
      continue;
    }
    const { a, o, b } = region.conflict;
    const inner = merge3Tokens(words(o.join("")), words(a.join("")), words(b.join("")));
    if (inner.every((r) => "ok" in r)) {
      text += inner.map((r) => ("ok" in r ? r.ok.join("") : "")).join("");
    } else {
      conflicts += 1;
      text += a.join("");
    }
  }
  return { clean: conflicts === 0, text, conflicts };
}

/**
 * The user's text, then the other one, a blank line apart, for the user to
 * make one of.
 * @param {string} ours @param {string} theirs
 */
export function bothVersions(ours, theirs) {
  if (ours === "" || theirs === "") return ours + theirs;
  const gap = ours.endsWith("\n\n") ? "" : ours.endsWith("\n") ? "\n" : "\n\n";
  return ours + gap + theirs;
}
