"""Documents to search and a client that times searches.

  python3 search.py generate DIR COUNT KIB        writes COUNT documents of about KIB KiB
  python3 search.py measure PORT PID DATA CPUS    the measurements, printed as lines

Everything is bounded: fixed query lists, fixed repetitions, a time limit on
the saving clients.
"""

import http.client
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

WORDS = """the of and to in is was for on that with as by at from his an be this which or had are not but were
have it one all their they been has more her there when also other who would into after first time two
new some these out only its can like over made under where while since most then between years people
water city world house system music river north south garden letter number morning evening window
market station winter summer bridge mountain island forest village harbour library kitchen teacher
student doctor engine circle silver golden paper stone light shadow report record season history
science nature language travel journey answer question reason measure figure pattern message signal
market orange yellow purple simple common special general certain public private modern ancient
quiet gentle narrow heavy bright""".split()
ACCENTED = ["café", "naïve", "résumé", "Straße", "Ευρώ", "façade", "jalapeño", "Ångström", "crème",
            "brûlée", "Zürich", "São", "Dvořák", "coöperate", "fiancée", "über"]
RARE = ["zephyr", "quokka", "xylophone", "fjord", "kumquat", "obsidian", "marzipan", "wombat"]


def sentence(rng):
    n = rng.randint(6, 16)
    words = []
    for _ in range(n):
        r = rng.random()
        if r < 0.03:
            words.append(rng.choice(ACCENTED))
        elif r < 0.035:
            words.append(rng.choice(RARE))
        else:
            words.append(rng.choice(WORDS))
    words[0] = words[0].capitalize()
    return " ".join(words) + "."


def document(rng, size):
    out = []
    length = 0
    while length < size:
        r = rng.random()
        if r < 0.1:
            line = "#" * rng.randint(1, 3) + " " + sentence(rng)[:-1]
        elif r < 0.3:
            line = "\n".join("- " + sentence(rng) for _ in range(rng.randint(2, 5)))
        else:
            line = " ".join(sentence(rng) for _ in range(rng.randint(2, 6)))
        out.append(line)
        length += len(line.encode()) + 2
    return "\n\n".join(out) + "\n"


def generate(directory, count, kib):
    rng = random.Random(count * 7919 + kib)
    os.makedirs(directory, exist_ok=True)
    for i in range(count):
        name = f"{rng.choice(WORDS)} {rng.choice(WORDS)} {i:05d}.md"
        with open(os.path.join(directory, name), "w", encoding="utf-8") as f:
            f.write(document(rng, kib * 1024))


ONE = ["garden", "zephyr", "café", "STRASSE", "ευρω", "history", "wombat", "the"]
TWO = ["garden river", "café winter", "zephyr quokka", "silver station", "ευρω bridge", "naive letter"]
PHRASE = ['"the river"', '"golden light"', '"of the"', '"quiet morning"', '"café crème"', '"city of"']


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return int(line.split()[1])
    return 0


class Client:
    def __init__(self, port):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)

    def search(self, query):
        path = "/api/search?q=" + urllib.parse.quote_plus(query)
        start = time.perf_counter()
        self.conn.request("GET", path)
        resp = self.conn.getresponse()
        body = resp.read()
        took = time.perf_counter() - start
        if resp.status != 200:
            raise SystemExit(f"search {query!r}: {resp.status} {body[:200]!r}")
        return took, json.loads(body)


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def ms(x):
    return f"{x * 1000:.2f}"


def timed(client, queries, rounds):
    times = []
    totals = {}
    for _ in range(rounds):
        for q in queries:
            t, answer = client.search(q)
            times.append(t)
            totals[q] = answer["total"]
    return times, totals


def rg_times(data, queries, cpus, rounds):
    times = []
    for _ in range(rounds):
        for q in queries:
            terms = [t.strip('"') for t in (q.split() if not q.startswith('"') else [q])]
            args = ["taskset", "-c", cpus, "rg", "--fixed-strings", "--ignore-case", "--count-matches"]
            for t in terms:
                args += ["-e", t]
            start = time.perf_counter()
            subprocess.run(args + ["."], cwd=data, stdout=subprocess.DEVNULL, check=False)
            times.append(time.perf_counter() - start)
    return times


def saving_clients(port, data, stop, count, saved):
    def run(k):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        rng = random.Random(k)
        i = 0
        while not stop.is_set() and i < 100000:
            body = json.dumps({"content": document(rng, 4096)})
            conn.request("PUT", f"/api/files/saved-{k}-{i % 50}", body=body,
                         headers={"Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                raise SystemExit(f"save: {r.status}")
            saved[k] += 1
            i += 1
    threads = [threading.Thread(target=run, args=(k,), daemon=True) for k in range(count)]
    for t in threads:
        t.start()
    return threads


def measure(port, pid, data, cpus):
    rounds = int(os.environ.get("ROUNDS", "25"))
    rg_rounds = int(os.environ.get("RG_ROUNDS", "3"))
    client = Client(port)
    print(f"rss_before_kib {rss_kib(pid)}")
    t, answer = client.search("garden")
    print(f"first_search_ms {ms(t)} (total {answer['total']})")
    print(f"rss_warm_kib {rss_kib(pid)}")
    for label, queries in (("one-term", ONE), ("two-term", TWO), ("phrase", PHRASE)):
        times, totals = timed(client, queries, rounds)
        rg = rg_times(data, queries, cpus, rg_rounds)
        p50, p99, rg50 = percentile(times, 50), percentile(times, 99), percentile(rg, 50)
        print(f"{label}: scribreld p50 {ms(p50)} ms p99 {ms(p99)} ms ({len(times)} queries); "
              f"rg p50 {ms(rg50)} ms p99 {ms(percentile(rg, 99))} ms ({len(rg)} runs); "
              f"rg/scribreld at p50 {rg50 / p50:.1f}x; totals {totals}")
    print(f"rss_while_kib {rss_kib(pid)}")
    # A query while 16 clients save documents.
    stop = threading.Event()
    saved = [0] * 16
    threads = saving_clients(port, data, stop, 16, saved)
    time.sleep(1)
    times = []
    deadline = time.time() + float(os.environ.get("SAVE_SECONDS", "10"))
    while time.time() < deadline and len(times) < 2000:
        for q in ("garden", "café winter", '"golden light"'):
            t, _ = client.search(q)
            times.append(t)
    stop.set()
    for t in threads:
        t.join(timeout=30)
    print(f"while 16 clients save: p50 {ms(percentile(times, 50))} ms p99 {ms(percentile(times, 99))} ms "
          f"({len(times)} queries, {sum(saved)} saves)")
    print(f"rss_after_kib {rss_kib(pid)}")


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        measure(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
