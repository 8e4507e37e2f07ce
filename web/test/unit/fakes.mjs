// Small stand-ins for the server, the timers and the journal.

export function fakeTimers() {
  let now = 0;
  let next = 1;
  const due = new Map();
  return {
    setTimeout(fn, ms) {
      const id = next++;
      due.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout(id) {
      due.delete(id);
    },
    // Runs every timer due within ms, letting promises settle between them.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        await settle();
        const ready = [...due.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at);
        if (ready.length === 0) break;
        const [id, t] = ready[0];
        due.delete(id);
        now = t.at;
        t.fn();
      }
      now = end;
      await settle();
    },
    get pending() {
      return due.size;
    },
  };
}

export async function settle() {
  for (let i = 0; i < 20; i += 1) await new Promise((r) => setImmediate(r));
}

// A document store speaking the API's conditional-request contract.
export function fakeServer(docs = {}) {
  const store = new Map(Object.entries(docs).map(([k, v]) => [k, { content: v, version: 1 }]));
  const calls = [];
  let down = false;
  let failNext = null;
  const tagOf = (doc) => `"v${doc.version}"`;
  const json = (status, body, headers = {}) =>
    new Response(body === undefined ? null : JSON.stringify(body) + "\n", {
      status,
      headers: { "Content-Type": "application/json", ...headers },
    });

  async function fetch(url, init = {}) {
    const method = init.method ?? "GET";
    const headers = init.headers ?? {};
    calls.push({ method, url, headers, body: init.body });
    if (down) throw new TypeError("Failed to fetch");
    if (failNext) {
      const status = failNext;
      failNext = null;
      return json(status, { error: "failed to update file" });
    }
    const path = new URL(url, "http://x").pathname;
    if (path === "/api/files") {
      if (method === "GET") return json(200, store.size ? [...store.keys()] : null);
      const { name, content } = JSON.parse(init.body);
      if (headers["If-None-Match"] === "*" && store.has(name)) return json(412, { error: "document exists" });
      const doc = { content, version: (store.get(name)?.version ?? 0) + 1 };
      store.set(name, doc);
      return json(201, { name, content }, { ETag: tagOf(doc) });
    }
    // As the server does: one ".md" comes off the end of the path.
    const name = decodeURIComponent(path.slice("/api/files/".length).replace(/\.md$/, ""));
    const doc = store.get(name);
    const ifMatch = headers["If-Match"];
    const ifNone = headers["If-None-Match"];
    if (method === "GET") {
      if (!doc) return json(404, { error: "file not found" });
      if (ifNone && (ifNone === "*" || ifNone === tagOf(doc)))
        return new Response(null, { status: 304, headers: { ETag: tagOf(doc) } });
      return json(200, { name, content: doc.content }, { ETag: tagOf(doc) });
    }
    if (method === "PUT") {
      if (ifMatch && (!doc || (ifMatch !== "*" && ifMatch !== tagOf(doc)))) {
        return json(412, { error: "document changed" }, doc ? { ETag: tagOf(doc) } : {});
      }
      if (ifNone === "*" && doc) return json(412, { error: "document exists" }, { ETag: tagOf(doc) });
      const { content } = JSON.parse(init.body);
      const next = { content, version: (doc?.version ?? 0) + 1 };
      store.set(name, next);
      return json(200, { name, content }, { ETag: tagOf(next) });
    }
    if (method === "DELETE") {
      if (!doc) return json(404, { error: "file not found" });
      if (ifMatch && ifMatch !== "*" && ifMatch !== tagOf(doc))
        return json(412, { error: "document changed" }, { ETag: tagOf(doc) });
      store.delete(name);
      return new Response(null, { status: 204 });
    }
    return json(405, { error: "method not allowed" });
  }

  return {
    fetch,
    calls,
    store,
    tag: (name) => tagOf(store.get(name)),
    // Another writer changes the document.
    write(name, content) {
      const doc = { content, version: (store.get(name)?.version ?? 0) + 1 };
      store.set(name, doc);
    },
    set down(v) {
      down = v;
    },
    failNext(status) {
      failNext = status;
    },
  };
}

export function fakeJournal() {
  const map = new Map();
  return {
    map,
    get: async (n) => map.get(n),
    put: async (n, e) => void map.set(n, e),
    del: async (n) => void map.delete(n),
    names: async () => [...map.keys()],
    lasting: true,
  };
}
