#!/usr/bin/env python3
"""Two builds of scribreld must answer raw requests with the same bytes.

    bench/http/same_answers.py BUILD_A BUILD_B

Both serve copies of one working directory (a document, a static file with
its gzip copy); each raw request goes over a fresh loopback connection, sent
whole or in pieces with short pauses between them, and everything the server
sends back until it closes (or stays quiet for half a second) is compared,
with the Date values masked (the two runs fall in different seconds), and
multipart boundaries.
Refusals, pipelining, ranges, gzip, HEAD, HTTP/1.0, keep-alive and close,
request bodies of both framings. Prints one line per request and exits 1 on
any difference. Only loopback.
"""
import gzip
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HOST = "h"

CASES = [
    ("health", [b"GET /api/health HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("health, HTTP/1.0", [b"GET /api/health HTTP/1.0\r\n\r\n"]),
    ("health, HTTP/1.0 keep-alive", [b"GET /api/health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"]),
    ("health, close", [b"GET /api/health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"]),
    ("HEAD", [b"HEAD /api/files/notes HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("document", [b"GET /api/files/notes HTTP/1.1\r\nHost: h\r\nOrigin: http://example.com\r\n\r\n"]),
    ("listing", [b"GET /api/files HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("static file", [b"GET /page.html HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("gzip copy", [b"GET /page.html HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip, br\r\n\r\n"]),
    ("range", [b"GET /page.html HTTP/1.1\r\nHost: h\r\nRange: bytes=10-29\r\n\r\n"]),
    ("two ranges", [b"GET /page.html HTTP/1.1\r\nHost: h\r\nRange: bytes=0-4, 100-104\r\n\r\n"]),
    ("range past the end", [b"GET /page.html HTTP/1.1\r\nHost: h\r\nRange: bytes=99999-\r\n\r\n"]),
    ("not found", [b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("absolute-form", [b"GET http://h/api/health HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("OPTIONS *", [b"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("preflight", [b"OPTIONS /api/files/notes HTTP/1.1\r\nHost: h\r\nOrigin: http://e\r\n"
                   b"Access-Control-Request-Method: PUT\r\n\r\n"]),
    ("pipelined", [b"GET /api/health HTTP/1.1\r\nHost: h\r\n\r\nHEAD /page.html HTTP/1.1\r\nHost: h\r\n\r\n"
                   b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\nGET /api/health HTTP/1.1\r\nHost: h\r\n"
                   b"Connection: close\r\n\r\n"]),
    ("pipelined after a refusal", [b"GET /api/health HTTP/1.1\r\n\r\nGET /api/health HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("head in pieces", [b"GET /api/he", b"alth HTTP/1.1\r\nHo", b"st: h\r", b"\n\r\n"]),
    ("head a byte at a time", [bytes([c]) for c in b"GET /api/health HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("fault after a pause", [b"GET /api/health HTTP/1.1\r\nHo", b"st: h\r\nBad Field\r\n", b"\r\n"]),
    ("PUT with a length", [b"PUT /api/files/new HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                           b"Content-Length: 17\r\n\r\n{\"content\":\"hi\"}\n"]),
    ("PUT chunked", [b"PUT /api/files/new2 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n5\r\n{\"con\r\n", b"b;x=1\r\ntent\":\"hi\"}\r\n0\r\n\r\n"]),
    ("Expect: 100-continue", [b"PUT /api/files/new3 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                              b"Expect: 100-continue\r\nContent-Length: 15\r\n\r\n", b"{\"content\":\"x\"}"]),
    ("body left unread", [b"GET /api/health HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
                          b"GET /api/health HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("malformed chunks", [b"PUT /api/files/bad HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"]),
    ("obs-fold", [b"GET /api/health HTTP/1.1\r\nHost: h\r\nX-Folded: a\r\n b\r\n\r\n"]),
    ("missing Host", [b"GET /api/health HTTP/1.1\r\n\r\n"]),
    ("two Hosts", [b"GET /api/health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"]),
    ("garbage", [b"HELLO\r\n\r\n"]),
    ("space before the colon", [b"GET / HTTP/1.1\r\nHost : h\r\n\r\n"]),
    ("bare LF", [b"GET / HTTP/1.1\nHost: h\n\n"]),
    ("relative target", [b"GET api HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("bad escape", [b"GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("length and chunked", [b"POST /api/files HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n"
                            b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"]),
    ("two lengths", [b"POST /api/files HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"]),
    ("gzip coding alone", [b"POST /api/files HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n"]),
    ("a coding under chunked", [b"POST /api/files HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                b"0\r\n\r\n"]),
    ("HTTP/2.0", [b"GET / HTTP/2.0\r\nHost: h\r\n\r\n"]),
    ("HTTP/1.10", [b"GET / HTTP/1.10\r\nHost: h\r\n\r\n"]),
    ("lower-case method", [b"get /api/health HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("DELETE of a missing document", [b"DELETE /api/files/none HTTP/1.1\r\nHost: h\r\n\r\n"]),
    ("head over the limit", [b"GET / HTTP/1.1\r\nHost: h\r\nX: " + b"x" * ((1 << 20) + 5000) + b"\r\n", b"\r\n"]),
    ("folded value over its limit", [b"GET / HTTP/1.1\r\nHost: h\r\nX: " + b"a" * 3000 + b"\r\n " + b"b" * 3000
                                     + b"\r\n\r\n"]),
]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start(binary, directory, cpus):
    port = free_port()
    log = open(os.path.join(directory, "server.log"), "w")
    cmd = [binary, "--host", "127.0.0.1", "--port", str(port), "--data-dir", os.path.join(directory, "data")]
    if cpus:
        cmd = ["taskset", "-c", cpus] + cmd
    proc = subprocess.Popen(cmd, cwd=directory, stderr=log, env=dict(os.environ, SCRIBRELD_HISTORY_DIR=""))
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return proc, port
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit(f"{binary} did not come up")


def drain(s):
    """What the socket holds until the peer closes or stays quiet for the
    socket's timeout; and whether the connection is over (closed or failed)."""
    out = b""
    try:
        while True:
            b = s.recv(65536)
            if not b:
                return out, True
            out += b
    except socket.timeout:
        return out, False
    except OSError:
        return out, True


def exchange(port, pieces):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    out = b""
    s.settimeout(0.05)
    for piece in pieces:
        try:
            s.sendall(piece)
        except OSError:
            break
        time.sleep(0.05)
        got, over = drain(s)
        out += got
        if over:
            break
    s.settimeout(0.5)
    out += drain(s)[0]
    s.close()
    return out


def masked(answer):
    answer = re.sub(rb"(?m)^(Date|Last-Modified): [^\r\n]*", rb"\1: D", answer)
    # A multipart answer's boundary is drawn afresh each time.
    for boundary in set(re.findall(rb"boundary=([0-9A-Za-z]+)", answer)):
        answer = answer.replace(boundary, b"B")
    return answer


def main():
    bin_a, bin_b = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
    cpus = os.environ.get("SERVER_CPUS", "")
    work = tempfile.mkdtemp()
    procs = []
    try:
        a = os.path.join(work, "a")
        os.makedirs(os.path.join(a, "data"))
        os.makedirs(os.path.join(a, "static"))
        with open(os.path.join(a, "data", "notes.md"), "w") as f:
            f.write(("m" * 63 + "\n") * 64)
        page = b"<!doctype html>\n<title>t</title>\n" + b"p" * 4000 + b"\n"
        with open(os.path.join(a, "static", "page.html"), "wb") as f:
            f.write(page)
        with open(os.path.join(a, "static", "page.html.gz"), "wb") as f:
            f.write(gzip.compress(page, mtime=0))
        b = os.path.join(work, "b")
        shutil.copytree(a, b, copy_function=shutil.copy2)
        pa, port_a = start(bin_a, a, cpus)
        procs.append(pa)
        pb, port_b = start(bin_b, b, cpus)
        procs.append(pb)
        differ = 0
        for name, pieces in CASES:
            ra = masked(exchange(port_a, pieces))
            rb = masked(exchange(port_b, pieces))
            same = ra == rb
            differ += not same
            first = ra.split(b"\r\n", 1)[0].decode(errors="replace")
            print(f"{'same' if same else 'DIFFERENT'}  {name}: {len(ra)} bytes, {first}")
            if not same:
                print(f"  A: {ra[:400]!r}\n  B: {rb[:400]!r}")
        print(f"{len(CASES) - differ} of {len(CASES)} the same")
        return 1 if differ else 0
    finally:
        for p in procs:
            p.kill()
            p.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
