// @ts-check
// When the preview follows the editor: a document just opened is previewed
// after the editor's first frame; edits are followed once per frame, told
// where the text changed since the last frame (the frame's changes composed
// into one); in split view the preview follows the editor's scrolling.

/**
 * @typedef {object} PreviewTarget
 * @property {() => void} clear
 * @property {(text: string) => void} show
 * @property {(text: string, span: { fromA: number, toA: number, toB: number }) => void} update
 * @property {(line: number) => void} scrollToLine
 *
 * @typedef {object} ChangeSetLike
 * @property {(other: any) => any} compose
 * @property {(f: (fromA: number, toA: number, fromB: number, toB: number) => void) => void} iterChangedRanges
 *
 * @typedef {object} Frames
 * @property {(fn: () => void) => number} request
 * @property {(handle: number) => void} cancel
 * @property {(fn: () => void) => void} later a task after the current frame's paint
 */

/** @type {Frames} */
const kBrowserFrames = {
  request: (fn) => requestAnimationFrame(fn),
  cancel: (handle) => cancelAnimationFrame(handle),
  later: (fn) => void setTimeout(fn, 0),
};

/**
 * The span that covers every changed range of a change set, in the old text
 * (fromA..toA) and where it ends in the new one (toB); null if nothing changed.
 * @param {ChangeSetLike} changes
 */
export function changedSpan(changes) {
  /** @type {{ fromA: number, toA: number, toB: number } | null} */
  let span = null;
  changes.iterChangedRanges((fromA, toA, _fromB, toB) => {
    span = span
      ? { fromA: Math.min(span.fromA, fromA), toA: Math.max(span.toA, toA), toB: Math.max(span.toB, toB) }
      : { fromA, toA, toB };
  });
  return span;
}

/**
 * @param {object} options
 * @param {PreviewTarget} options.preview
 * @param {() => string | null} options.text the editor's text, null while there is no editor
 * @param {() => number | null} options.topLine the first line shown in the editor (0-based)
 * @param {() => boolean} options.following whether the preview follows the editor's scrolling
 * @param {Frames} [options.frames]
 */
export function createPreviewSchedule({ preview, text, topLine, following, frames = kBrowserFrames }) {
  let updateFrame = /** @type {number | null} */ (null);
  let scrollFrame = /** @type {number | null} */ (null);
  let changes = /** @type {ChangeSetLike | null} */ (null);
  let opening = false; // a whole preview is due after the next frame

  function follow() {
    updateFrame = null;
    const composed = changes;
    changes = null;
    const now = text();
    if (now === null || !composed || opening) return;
    const span = changedSpan(composed);
    if (span) preview.update(now, span);
  }

  return Object.freeze({
    // A new text in the editor: the preview is cleared now and painted whole
    // after the next frame, from whatever the editor holds by then.
    opened() {
      if (updateFrame !== null) frames.cancel(updateFrame);
      updateFrame = null;
      changes = null;
      preview.clear();
      if (opening) return;
      opening = true;
      frames.request(() =>
        frames.later(() => {
          opening = false;
          changes = null;
          const now = text();
          if (now !== null) preview.show(now);
        }),
      );
    },

    /** @param {ChangeSetLike} next the editor's changes of one transaction */
    changed(next) {
      changes = changes ? changes.compose(next) : next;
      if (updateFrame !== null) return;
      updateFrame = frames.request(follow);
    },

    // Brings the preview up to the editor's text now rather than at the next
    // frame (before a click in the preview is read against the text).
    flush() {
      if (updateFrame === null) return;
      frames.cancel(updateFrame);
      follow();
    },

    scrolled() {
      if (scrollFrame !== null || opening || !following()) return;
      scrollFrame = frames.request(() => {
        scrollFrame = null;
        const line = topLine();
        if (line !== null) preview.scrollToLine(line);
      });
    },
  });
}
