#!/usr/bin/env python3
"""Loopback clients for the memory benchmark.

  clients.py readers PORT NAME COUNT EXPECTED_FILE
      COUNT slow readers of GET /api/files/NAME at once: each connects with a
      small receive buffer and takes its answer a little at a time, so that
      every answer stays in the server while the others are read. Prints
      "started" once every reader has its first bytes, "done" when every
      answer is complete and its "content" equals EXPECTED_FILE's bytes.
  clients.py put PORT NAME MIB
      One PUT of a JSON body whose content is MIB MiB of markdown-like text,
      sent in pieces; checks that the answer echoes the content exactly.

Every socket has a timeout, so a stuck server fails the run instead of
hanging it.
"""
import json
import socket
import sys
import threading
import time

TIMEOUT = 120
RCVBUF = 64 * 1024
READ_STEP = 64 * 1024
READ_PAUSE = 0.025  # about 2.5 MB/s per reader: a 10 MB answer takes ~4 s


def connect(port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.settimeout(TIMEOUT)
    s.connect(("127.0.0.1", port))
    return s


def split_answer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    fields = {}
    for line in lines[1:]:
        k, _, v = line.partition(b":")
        fields[k.strip().lower()] = v.strip()
    if fields.get(b"transfer-encoding") == b"chunked":
        out, rest = bytearray(), body
        while True:
            size_line, _, rest = rest.partition(b"\r\n")
            size = int(size_line, 16)
            if size == 0:
                break
            out += rest[:size]
            rest = rest[size + 2:]
        body = bytes(out)
    return status, body


def read_answer(s, slow, first_bytes=None):
    chunks = []
    while True:
        piece = s.recv(READ_STEP)
        if not piece:
            break
        if first_bytes is not None and not chunks:
            first_bytes.set()
        chunks.append(piece)
        if slow:
            time.sleep(READ_PAUSE)
    return b"".join(chunks)


def readers(port, name, count, expected_file):
    with open(expected_file, "rb") as f:
        expected = f.read()
    request = (f"GET /api/files/{name} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               "Connection: close\r\n\r\n").encode()
    started = [threading.Event() for _ in range(count)]
    failures = []

    def one(i):
        try:
            with connect(port, RCVBUF) as s:
                s.sendall(request)
                status, body = split_answer(read_answer(s, True, started[i]))
            if status != 200:
                raise RuntimeError(f"status {status}")
            if json.loads(body)["content"].encode() != expected:
                raise RuntimeError("content differs")
        except Exception as e:  # reported below, after every reader ended
            failures.append(f"reader {i}: {e}")
            started[i].set()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for e in started:
        e.wait(TIMEOUT)
    print("started", flush=True)
    for t in threads:
        t.join(TIMEOUT)
    if failures or any(t.is_alive() for t in threads):
        print("\n".join(failures) or "a reader did not finish", file=sys.stderr)
        sys.exit(1)
    print("done", flush=True)


def document(mib):
    line = "- a line of markdown text, with *some* emphasis & a <tag>\n"
    text = line * (mib * 1024 * 1024 // len(line))
    return text + "x" * (mib * 1024 * 1024 - len(text))


def put(port, name, mib):
    content = document(mib)
    body = json.dumps({"content": content}, ensure_ascii=False).encode()
    head = (f"PUT /api/files/{name} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with connect(port) as s:
        s.sendall(head)
        view = memoryview(body)
        for i in range(0, len(body), 1 << 20):
            s.sendall(view[i:i + (1 << 20)])
        status, answer = split_answer(read_answer(s, False))
    if status != 200 or json.loads(answer)["content"] != content:
        print(f"PUT answered {status} or echoed other content", file=sys.stderr)
        sys.exit(1)
    print(f"put {len(body)}", flush=True)


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "readers":
        readers(port, sys.argv[3], int(sys.argv[4]), sys.argv[5])
    elif mode == "put":
        put(port, sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
