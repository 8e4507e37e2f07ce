// @ts-check
// Client of the document API. Every call answers a result value instead of
// throwing: { ok, status, data, etag, error }. status 0 means the server could
// not be reached.

/**
 * @template T
 * @typedef {object} ApiResult
 * @property {boolean} ok the server did what was asked (2xx, or 304)
 * @property {number} status the HTTP status; 0 when the server could not be reached
 * @property {T} data the answer's JSON when ok (null otherwise, and for 204 and 304)
 * @property {string | null} etag the answer's ETag field
 * @property {string | null} error the server's "error" member, or why the request failed
 */

/** @typedef {{ name: string, content: string }} DocumentData a document as GET answers it */

/** @typedef {ApiResult<any>} AnyResult */

/**
 * @typedef {object} Api
 * @property {boolean} conditional whether If-Match / If-None-Match are sent
 * @property {() => Promise<ApiResult<string[]>>} list
 * @property {(name: string, options?: { ifNoneMatch?: string }) => Promise<ApiResult<DocumentData>>} get
 * @property {(name: string, content: string, options?: { exclusive?: boolean }) => Promise<AnyResult>} create
 * @property {(name: string, content: string, options?: { ifMatch?: string, ifNoneMatch?: string, keepalive?: boolean }) => Promise<AnyResult>} put
 * @property {(name: string, options?: { ifMatch?: string }) => Promise<AnyResult>} remove
 * @property {(name: string) => Promise<ApiResult<{ name: string, versions: Version[] }>>} history
 * @property {(name: string, id: string) => Promise<ApiResult<{ name: string, id: string, time: string, content: string }>>} version
 * @property {() => Promise<ApiResult<{ documents: Trashed[] }>>} trash
 */

/** @typedef {{ id: string, time: string, size: number }} Version an earlier version as the history lists it */
/** @typedef {{ name: string, id: string, time: string, size: number }} Trashed a deleted document */

/** @type {Record<number, string>} */
const kMessages = {
  0: "The server cannot be reached.",
  400: "The server refused the request",
  404: "The document does not exist.",
  412: "The document was changed elsewhere.",
  500: "The server failed",
};

// The server's answer when it keeps no history.
/** @param {{ ok: boolean, status: number, error: string | null }} result */
export function historyOff(result) {
  return !result.ok && result.status === 404 && result.error === "history is not kept";
}

/** @param {ApiResult<unknown>} result */
export function describe(result) {
  if (result.ok) return "";
  const detail = result.error ? `: ${result.error}` : "";
  if (result.status === 0) return kMessages[0];
  if (result.status === 404) return kMessages[404];
  if (result.status === 412) {
    return result.error === "document exists" ? "A document with this name already exists." : kMessages[412];
  }
  if (result.status >= 500) return `${kMessages[500]}${detail}.`;
  if (result.status === 400) return `${kMessages[400]}${detail}.`;
  return `Unexpected answer ${result.status}${detail}.`;
}

// The server takes one ".md" off the end of the path, so the path always
// carries one: "/api/files/x.md.md" is the document "x.md", "/api/files/..md"
// the document "." (a bare "." segment would be folded away by the browser).
/** @param {string} name */
export function pathFor(name) {
  return `/api/files/${encodeURIComponent(name)}.md`;
}

// The history's paths take the name the same way; an id needs no escaping.
/** @param {string} name @param {string} [id] */
export function historyPathFor(name, id) {
  const path = `/api/history/${encodeURIComponent(name)}.md`;
  return id === undefined ? path : `${path}/${encodeURIComponent(id)}`;
}

// base: the API's origin ("" for the page's own). Conditional headers are sent
// only to the page's own origin: the cross-origin layer allows no header but
// Content-Type, so a preflight would refuse them.
/**
 * @param {object} [options]
 * @param {string} [options.base]
 * @param {typeof globalThis.fetch} [options.fetch]
 * @param {boolean} [options.sameOrigin]
 * @returns {Api}
 */
export function createApi({ base = "", fetch = globalThis.fetch.bind(globalThis), sameOrigin = true } = {}) {
  const conditional = sameOrigin;

  /**
   * @param {string} method
   * @param {string} path
   * @param {{ body?: unknown, headers?: Record<string, string>, keepalive?: boolean }} [options]
   * @returns {Promise<AnyResult>}
   */
  async function call(method, path, { body, headers = {}, keepalive = false } = {}) {
    /** @type {RequestInit & { headers: Record<string, string> }} */
    const init = { method, headers: { ...headers }, cache: "no-store", keepalive };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response;
    try {
      response = await fetch(base + path, init);
    } catch (err) {
      return { ok: false, status: 0, data: null, etag: null, error: String(err instanceof Error ? err.message : err) };
    }
    const etag = response.headers.get("ETag");
    let data = null;
    let error = null;
    if (response.status !== 204 && response.status !== 304) {
      const text = await response.text().catch(() => "");
      try {
        data = text ? JSON.parse(text) : null;
      } catch {
        data = null;
      }
      if (!response.ok) error = data && typeof data.error === "string" ? data.error : null;
    }
    const ok = response.ok || response.status === 304;
    // An empty document comes without its "content" member.
    if (ok && data && typeof data === "object" && !Array.isArray(data) && "name" in data) {
      data.content = typeof data.content === "string" ? data.content : "";
    }
    return { ok, status: response.status, data: ok ? data : null, etag, error };
  }

  /**
   * @param {string | null | undefined} ifMatch
   * @param {string | null | undefined} ifNoneMatch
   */
  function conditions(ifMatch, ifNoneMatch) {
    /** @type {Record<string, string>} */
    const headers = {};
    if (!conditional) return headers;
    if (ifMatch) headers["If-Match"] = ifMatch;
    if (ifNoneMatch) headers["If-None-Match"] = ifNoneMatch;
    return headers;
  }

  return {
    conditional,
    /** @returns {Promise<ApiResult<string[]>>} */
    async list() {
      const r = await call("GET", "/api/files");
      if (r.ok) r.data = Array.isArray(r.data) ? r.data : [];
      return r;
    },
    /**
     * @param {string} name
     * @param {{ ifNoneMatch?: string }} [options]
     * @returns {Promise<ApiResult<DocumentData>>}
     */
    get(name, { ifNoneMatch } = {}) {
      return call("GET", pathFor(name), { headers: conditions(null, ifNoneMatch) });
    },
    /**
     * @param {string} name
     * @param {string} content
     * @param {{ exclusive?: boolean }} [options]
     * @returns {Promise<AnyResult>}
     */
    create(name, content, { exclusive = true } = {}) {
      return call("POST", "/api/files", {
        body: { name, content },
        headers: conditions(null, exclusive ? "*" : null),
      });
    },
    /**
     * @param {string} name
     * @param {string} content
     * @param {{ ifMatch?: string, ifNoneMatch?: string, keepalive?: boolean }} [options]
     * @returns {Promise<AnyResult>}
     */
    put(name, content, { ifMatch, ifNoneMatch, keepalive } = {}) {
      return call("PUT", pathFor(name), { body: { content }, headers: conditions(ifMatch, ifNoneMatch), keepalive });
    },
    /**
     * @param {string} name
     * @param {{ ifMatch?: string }} [options]
     * @returns {Promise<AnyResult>}
     */
    remove(name, { ifMatch } = {}) {
      return call("DELETE", pathFor(name), { headers: conditions(ifMatch, null) });
    },
    /** @param {string} name */
    history(name) {
      return call("GET", historyPathFor(name));
    },
    /** @param {string} name @param {string} id */
    version(name, id) {
      return call("GET", historyPathFor(name, id));
    },
    trash() {
      return call("GET", "/api/trash");
    },
  };
}
