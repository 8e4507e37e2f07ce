// @ts-check
// How the history's versions and deleted documents read in the page: the
// time in the reader's own zone, the size, and how long ago.

const kUnits = /** @type {const} */ ([
  ["year", 365 * 24 * 3600],
  ["month", 30 * 24 * 3600],
  ["week", 7 * 24 * 3600],
  ["day", 24 * 3600],
  ["hour", 3600],
  ["minute", 60],
]);

/**
 * "just now", "5 minutes ago", "1 day ago": the largest whole unit.
 * @param {number} thenMs
 * @param {number} nowMs
 */
export function relativeAge(thenMs, nowMs) {
  const seconds = Math.floor((nowMs - thenMs) / 1000);
  for (const [unit, length] of kUnits) {
    const n = Math.floor(seconds / length);
    if (n >= 1) return `${n} ${unit}${n === 1 ? "" : "s"} ago`;
  }
  return "just now";
}

/** @type {Intl.DateTimeFormatOptions} */
const kDateTime = { dateStyle: "medium", timeStyle: "medium" };

/** @param {number} bytes */
export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} byte${bytes === 1 ? "" : "s"}`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

/**
 * What a list shows for one version: its local time, size and age.
 * @param {{ time: string, size: number }} version
 * @param {number} nowMs
 * @param {Intl.DateTimeFormat} [format] the reader's own by default
 */
export function describeVersion(version, nowMs, format = new Intl.DateTimeFormat(undefined, kDateTime)) {
  const ms = Date.parse(version.time);
  return {
    when: format.format(new Date(ms)),
    size: formatSize(version.size),
    age: relativeAge(ms, nowMs),
  };
}

export const kNotKept = "History is not kept on this server.";
