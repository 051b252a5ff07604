#!/usr/bin/env python3
"""Floods of hostile HTTP clients against a built daemon, one kind at a time, on loopback only.

For each kind the flood runs while two watchers sample the daemon: its resident memory and open
descriptors (/proc), and the latency of a well-behaved client asking GET /livez on a fresh
connection every 100 ms. That client runs in a process of its own, so that a flood's own Python
work (building a 14 MB body holds the interpreter's lock for a second) never stalls the probe. The
table gives, per kind, the peak RSS, the peak and final descriptor counts, and the median and
worst /livez latency (a failed probe counts as "fail").
The goal: under 200 MB, and /livez within 100 ms, whatever the flood.

Usage: python3 bench/http_floods.py BUILD_DIR [--seconds N] [--stall-seconds N] [--kinds a,b,...]
  BUILD_DIR: a Release build (bin/corvane-daemon), e.g. build/rel
Everything is bounded in count, bytes and time, and stops by itself; the daemon gets a throw-away
XDG home below TMPDIR, removed at the end.
"""
import argparse
import http.client
import io
import json
import multiprocessing
import os
import resource
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

HOST = "127.0.0.1"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


# --- Watchers ---------------------------------------------------------------------------------

class Watch:
    """Samples the daemon's RSS and descriptors, and probes /livez, while a flood runs."""

    def __init__(self, pid, api_port):
        self.pid, self.api_port = pid, api_port
        self.rss_peak = 0
        self.fds_peak = 0
        self.fds_last = 0
        self.latencies = []
        self.failures = 0
        self._stop = threading.Event()
        self._sampler = threading.Thread(target=self._sample, daemon=True)
        mp = multiprocessing.get_context("spawn")
        self._probe_stop, self._probe_ready = mp.Event(), mp.Event()
        self._results, sender = mp.Pipe(duplex=False)
        self._prober = mp.Process(target=probe_livez, args=(api_port, sender, self._probe_ready, self._probe_stop),
                                  daemon=True)

    def __enter__(self):
        self._sampler.start()
        self._prober.start()
        self._probe_ready.wait(30)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._probe_stop.set()
        self._sampler.join()
        if self._results.poll(30):
            self.latencies, self.failures = self._results.recv()
        self._prober.join(30)

    def _sample(self):
        while not self._stop.is_set():
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            self.rss_peak = max(self.rss_peak, int(line.split()[1]) * 1024)
                self.fds_last = len(os.listdir(f"/proc/{self.pid}/fd"))
                self.fds_peak = max(self.fds_peak, self.fds_last)
            except OSError:
                pass
            self._stop.wait(0.05)

    def row(self, kind, note=""):
        lat = sorted(self.latencies)
        median = f"{statistics.median(lat):.1f}" if lat else "-"
        worst = f"{lat[-1]:.1f}" if lat else "-"
        if self.failures:
            worst = f"fail x{self.failures}"
        return (kind, f"{self.rss_peak / 2**20:.0f}", str(self.fds_peak), str(self.fds_last), median, worst, note)


def probe_livez(api_port, results, ready, stop):
    """In a process of its own: GET /livez on a fresh connection every 100 ms until `stop`, then
    (latencies in ms, failures) through `results`."""
    latencies, failures = [], 0
    ready.set()
    while not stop.is_set():
        start = time.monotonic()
        try:
            c = http.client.HTTPConnection(HOST, api_port, timeout=2)
            c.request("GET", "/livez")
            r = c.getresponse()
            r.read()
            c.close()
            if r.status != 200:
                raise OSError(f"status {r.status}")
            latencies.append((time.monotonic() - start) * 1000)
        except (OSError, http.client.HTTPException):
            failures += 1
        stop.wait(0.1)
    results.send((latencies, failures))


# --- HTTP/2 frames, by hand -------------------------------------------------------------------

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def settings(**values):
    ids = {"initial_window": 0x4, "max_frame": 0x5}
    return frame(0x4, 0, 0, b"".join(struct.pack(">HI", ids[k], v) for k, v in values.items()))


def literal(name, value):
    """A header field literal without indexing, new name, no Huffman coding."""
    name, value = name.encode(), value.encode()
    assert len(name) < 127 and len(value) < 127
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


def headers(stream, method, path, extra=(), end_stream=True):
    block = literal(":method", method) + literal(":scheme", "http") + literal(":path", path)
    block += literal(":authority", HOST)
    for name, value in extra:
        block += literal(name, value)
    return frame(0x1, 0x4 | (0x1 if end_stream else 0), stream, block)


def window_update(stream, increment):
    return frame(0x8, 0, stream, struct.pack(">I", increment))


class H2Writer:
    """A client connection that sends DATA within the server's flow-control windows."""

    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=5)
        self.lock = threading.Condition()
        self.conn_window = 65535
        self.initial = 65535
        self.windows = {}
        self.closed = False
        self.sock.sendall(PREFACE + settings())
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buf = b""
        try:
            while True:
                data = self.sock.recv(65536)
                if not data:
                    break
                buf += data
                while len(buf) >= 9:
                    size = int.from_bytes(buf[:3], "big")
                    if len(buf) < 9 + size:
                        break
                    kind, flags = buf[3], buf[4]
                    stream = int.from_bytes(buf[5:9], "big") & 0x7FFFFFFF
                    payload = buf[9:9 + size]
                    buf = buf[9 + size:]
                    with self.lock:
                        if kind == 0x8:
                            inc = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
                            if stream == 0:
                                self.conn_window += inc
                            else:
                                self.windows[stream] = self.windows.get(stream, self.initial) + inc
                        elif kind == 0x4 and not flags & 1:
                            for i in range(0, len(payload), 6):
                                ident, value = struct.unpack(">HI", payload[i:i + 6])
                                if ident == 0x4:
                                    for s in self.windows:
                                        self.windows[s] += value - self.initial
                                    self.initial = value
                            self.sock.sendall(frame(0x4, 1, 0))
                        elif kind == 0x3:
                            self.windows[stream] = -1
                        elif kind == 0x7:
                            self.closed = True
                        self.lock.notify_all()
        except OSError:
            pass
        with self.lock:
            self.closed = True
            self.lock.notify_all()

    def send_data(self, stream, size, deadline):
        """Sends `size` bytes on a stream as the windows allow; False when it could not."""
        chunk = b"x" * 16384
        sent = 0
        while sent < size:
            with self.lock:
                while not self.closed and time.monotonic() < deadline and (
                        self.conn_window <= 0 or self.windows.get(stream, self.initial) <= 0):
                    if self.windows.get(stream) == -1:
                        return False
                    self.lock.wait(0.2)
                if self.closed or time.monotonic() >= deadline:
                    return False
                n = min(16384, size - sent, self.conn_window, self.windows.get(stream, self.initial))
                self.conn_window -= n
                self.windows[stream] = self.windows.get(stream, self.initial) - n
            try:
                self.sock.sendall(frame(0x0, 0x1 if sent + n == size else 0, stream, chunk[:n]))
            except OSError:
                return False
            sent += n
        return True


# --- Floods -----------------------------------------------------------------------------------

def hold_for(seconds, stop_early=lambda: False):
    end = time.monotonic() + seconds
    while time.monotonic() < end and not stop_early():
        time.sleep(0.1)


def flood_idle(ctx, seconds):
    limit = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    count = min(20000, limit - 200)
    socks, refused = [], 0
    deadline = time.monotonic() + seconds
    for _ in range(count):
        if time.monotonic() >= deadline:
            break
        try:
            s = socket.socket()
            s.settimeout(1)
            s.connect((HOST, ctx.api_port))
            socks.append(s)
        except OSError:
            s.close()
            refused += 1
    hold_for(deadline - time.monotonic())
    for s in socks:
        s.close()
    return f"{len(socks)} opened, {refused} failed"


def chunked_flood(ctx, seconds, body):
    """Connections that send an endless chunked framing; each is opened again when closed."""
    head = (f"POST /api/manifest HTTP/1.1\r\nHost: {HOST}\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n").encode()
    deadline = time.monotonic() + seconds
    sent = [0]
    answered = [0]
    budget = 512 * 2**20  # bytes, over all connections

    def one():
        while time.monotonic() < deadline and sent[0] < budget:
            s = socket.socket()
            s.settimeout(1)
            try:
                s.connect((HOST, ctx.api_port))
                s.sendall(head + body(0))
                i = 1
                while time.monotonic() < deadline and sent[0] < budget:
                    piece = body(i)
                    s.sendall(piece)
                    sent[0] += len(piece)
                    i += 1
            except OSError:
                answered[0] += 1
            finally:
                s.close()

    threads = [threading.Thread(target=one) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return f"{sent[0] / 2**20:.0f} MB sent, {answered[0]} connections ended by the server"


def flood_chunk_extensions(ctx, seconds):
    piece = b"x" * 65536
    return chunked_flood(ctx, seconds, lambda i: b"5;ext=" if i == 0 else piece)


def flood_chunk_trailers(ctx, seconds):
    piece = b"X-Trailer: " + b"t" * 65000 + b"\r\n"
    return chunked_flood(ctx, seconds, lambda i: b"2\r\n{}\r\n0\r\n" if i == 0 else piece)


def flood_h2_stalled(ctx, seconds):
    """10 connections x 100 streams of a large static file, with a window of one byte; one byte
    more for one stream of each connection every 20 s."""
    conns = []
    for _ in range(10):
        s = socket.create_connection((HOST, ctx.static_port), timeout=5)
        s.sendall(PREFACE + settings(initial_window=1) +
                  b"".join(headers(2 * i + 1, "GET", "/app.js") for i in range(100)))
        conns.append(s)
    drain = threading.Event()

    def read_all():
        while not drain.is_set():
            for s in conns:
                s.setblocking(False)
                try:
                    while s.recv(65536):
                        pass
                except OSError:
                    pass
            time.sleep(0.1)

    reader = threading.Thread(target=read_all, daemon=True)
    reader.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for s in conns:
            try:
                s.sendall(window_update(1, 1))
            except OSError:
                pass
        hold_for(min(20, end - time.monotonic()))
    drain.set()
    reader.join()
    for s in conns:
        s.close()
    return f"{seconds:.0f} s of stalled streams"


def flood_h2_bodies(ctx, seconds):
    """100 streams x 9 MiB request bodies on one HTTP/2 connection to the API, sent in turn."""
    writer = H2Writer(ctx.api_port)
    deadline = time.monotonic() + seconds
    size = 9 * 2**20
    extra = [("content-type", "application/json"), ("content-length", str(size))]
    for i in range(100):
        writer.sock.sendall(headers(2 * i + 1, "POST", "/api/manifest", extra, end_stream=False))
    done = 0
    threads = []
    results = []

    def send(stream):
        results.append(writer.send_data(stream, size, deadline))

    for i in range(100):
        t = threading.Thread(target=send, args=(2 * i + 1,))
        t.start()
        threads.append(t)
    for t in threads:
        t.join()
    done = sum(results)
    writer.sock.close()
    return f"{done} of 100 bodies sent whole"


def flood_h2_docs_unread(ctx, seconds):
    """10 connections x 100 streams of GET /api/docs, never read."""
    conns = []
    for _ in range(10):
        s = socket.create_connection((HOST, ctx.api_port), timeout=5)
        s.sendall(PREFACE + settings(initial_window=2**31 - 1) + window_update(0, 2**31 - 65536) +
                  b"".join(headers(2 * i + 1, "GET", "/api/docs") for i in range(100)))
        conns.append(s)
    hold_for(seconds)
    for s in conns:
        s.close()
    return "1000 streams, nothing read"


def flood_docs_unread(ctx, seconds):
    """400 HTTP/1.1 connections (more than the connection cap) that ask for GET /api/docs and never
    read; each with a small receive buffer, so that its answer soon waits for it."""
    socks, failed = [], 0
    for _ in range(400):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(5)
        try:
            s.connect((HOST, ctx.api_port))
            s.sendall(b"GET /api/docs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            socks.append(s)
        except OSError:
            s.close()
            failed += 1
    hold_for(seconds)
    for s in socks:
        s.close()
    return f"{len(socks)} asked, nothing read, {failed} failed"


def api_call(ctx, method, path, body=None, timeout=120):
    c = http.client.HTTPConnection(HOST, ctx.api_port, timeout=timeout)
    c.request(method, path, body=body, headers={"Content-Type": "application/json"} if body else {})
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, len(data)


def flood_overrides(ctx, seconds):
    """80,000 override entries set, then read back by 4 clients at once for the rest of the time."""
    entries = {f"svc-{i}": {"env": {"K": "v"}, "args": ["--a"]} for i in range(80000)}
    body = json.dumps(entries).encode()
    status, _ = api_call(ctx, "POST", "/api/services/overrides", body)
    deadline = time.monotonic() + seconds
    got = []

    def read():
        while time.monotonic() < deadline:
            try:
                got.append(api_call(ctx, "GET", "/api/services/overrides", timeout=30))
            except OSError:
                got.append((0, 0))

    threads = [threading.Thread(target=read) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    api_call(ctx, "DELETE", "/api/services/overrides")
    size = got[0][1] if got else 0
    return f"POST {len(body) / 2**20:.1f} MB: {status}; {len(got)} GETs of {size / 2**20:.1f} MB"


def flood_manifest(ctx, seconds):
    """A manifest of 120,000 services (binary, from a source that refuses), set then read."""
    services = {f"s{i}": {"label": f"s{i}", "description": "-", "source": "http://127.0.0.1:9/a.tgz",
                          "type": "binary", "port": 20000 + i % 40000, "binary": "a"} for i in range(120000)}
    body = json.dumps({"version": "flood", "services": services}, separators=(",", ":")).encode()
    start = time.monotonic()
    try:
        status, _ = api_call(ctx, "POST", "/api/manifest", body, timeout=seconds + 30)
    except OSError as e:
        status = f"error {e}"
    took = time.monotonic() - start
    note = f"POST {len(body) / 2**20:.1f} MB: {status} in {took:.1f} s"
    if status in (200, 201):
        try:
            got = api_call(ctx, "GET", "/api/manifest", timeout=seconds + 30)
            note += f"; GET {got[1] / 2**20:.1f} MB"
        except OSError:
            note += "; GET failed"
    return note


def flood_brotli(ctx, seconds):
    """50 connections asking for a large file in Brotli, never reading the answer."""
    conns = []
    for _ in range(50):
        s = socket.create_connection((HOST, ctx.static_port), timeout=5)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(f"GET /app.js HTTP/1.1\r\nHost: {HOST}\r\nAccept-Encoding: br\r\n\r\n".encode())
        conns.append(s)
    hold_for(seconds)
    for s in conns:
        s.close()
    return "50 stalled readers"


KINDS = {
    "none": lambda ctx, seconds: (hold_for(seconds), "no flood")[1],
    "idle": flood_idle,
    "chunk-ext": flood_chunk_extensions,
    "chunk-trailers": flood_chunk_trailers,
    "h2-stalled": None,  # takes --stall-seconds
    "h2-bodies": flood_h2_bodies,
    "h2-docs": flood_h2_docs_unread,
    "docs-unread": flood_docs_unread,
    "brotli": flood_brotli,
    "overrides": flood_overrides,
    "manifest": flood_manifest,
}


# --- The daemon -------------------------------------------------------------------------------

class Context:
    pass


def site_archive(path):
    """A static site: an index page and a 4 MiB script that compresses well but not trivially."""
    words = [f"token{i * 7919 % 10007}" for i in range(10007)]
    lines = []
    size = 0
    i = 0
    while size < 4 * 2**20:
        line = f"console.log('{words[i % len(words)]}', {i * 31 % 9973});\n"
        lines.append(line)
        size += len(line)
        i += 1
    with tarfile.open(path, "w:gz") as tar:
        for name, text in (("index.html", "<h1>flood</h1>\n"), ("app.js", "".join(lines))):
            data = text.encode()
            info = tarfile.TarInfo(name)
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def answers(port, path="/"):
    try:
        c = http.client.HTTPConnection(HOST, port, timeout=1)
        c.request("GET", path)
        ok = c.getresponse().status == 200
        c.close()
        return ok
    except (OSError, http.client.HTTPException):
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=10, help="length of each flood (default 10)")
    parser.add_argument("--stall-seconds", type=float, default=80,
                        help="length of the stalled-streams flood, past the 60 s stall limit (default 80)")
    parser.add_argument("--kinds", default=",".join(KINDS), help="comma-separated, in order")
    args = parser.parse_args()
    daemon = os.path.realpath(os.path.join(args.build, "bin", "corvane-daemon"))
    if not os.access(daemon, os.X_OK):
        sys.exit(f"missing {daemon}")
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 30000), hard))

    work = tempfile.mkdtemp(prefix="corvane-floods-", dir=os.environ.get("TMPDIR", "/tmp"))
    procs = []
    try:
        os.makedirs(f"{work}/archives")
        site_archive(f"{work}/archives/site.tar.gz")
        ctx = Context()
        ctx.api_port, archive_port, ctx.static_port = free_port(), free_port(), free_port()
        procs.append(subprocess.Popen([sys.executable, "-m", "http.server", str(archive_port), "--bind", HOST,
                                       "--directory", f"{work}/archives"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        env = dict(os.environ, XDG_DATA_HOME=f"{work}/data", XDG_CACHE_HOME=f"{work}/cache",
                   XDG_CONFIG_HOME=f"{work}/config", HOME=work)
        log = open(f"{work}/daemon.log", "w")
        proc = subprocess.Popen([daemon, "run", "--api-enabled", "--api-port", str(ctx.api_port)], env=env,
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        procs.append(proc)
        if not wait_for(lambda: answers(ctx.api_port, "/livez"), 30):
            sys.exit("the daemon did not start")
        manifest = {"version": "floods", "services": {"site": {
            "label": "Site", "description": "The flooded static site",
            "source": f"http://{HOST}:{archive_port}/site.tar.gz", "type": "static", "port": ctx.static_port}}}
        status, _ = api_call(ctx, "POST", "/api/manifest", json.dumps(manifest).encode())
        if status != 201:
            sys.exit(f"the manifest was refused: {status}")
        if not wait_for(lambda: answers(ctx.static_port), 60):
            sys.exit("the static service did not start")

        rows = []
        for kind in args.kinds.split(","):
            if proc.poll() is not None:
                rows.append((kind, "-", "-", "-", "-", "-", "the daemon is gone"))
                continue
            seconds = args.stall_seconds if kind == "h2-stalled" else args.seconds
            run = flood_h2_stalled if kind == "h2-stalled" else KINDS[kind]
            with Watch(proc.pid, ctx.api_port) as watch:
                try:
                    note = run(ctx, seconds)
                except OSError as e:
                    note = f"flood failed: {e}"
                time.sleep(1)  # what the flood leaves behind
            rows.append(watch.row(kind, note))
            print("  ".join(rows[-1]), file=sys.stderr, flush=True)
            time.sleep(2)

        titles = ("kind", "peak RSS MB", "peak fds", "fds after", "livez p50 ms", "livez max ms", "flood")
        widths = [max(len(str(r[i])) for r in rows + [titles]) for i in range(len(titles))]
        for r in [titles] + rows:
            print("  ".join(str(v).ljust(w) for v, w in zip(r, widths)).rstrip())
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
