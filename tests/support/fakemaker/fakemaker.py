#!/usr/bin/env python3
"""A stand-in for the maker's web service, for tests only.

Serves HTTPS on 127.0.0.1 with a certificate from a CA made here with openssl
(nothing is committed). A test steers it through control.json in the state
folder and reads every request it saw from requests.jsonl there.

control.json:
  {"routes": [{"path": "/x", "query": {"k": "v"}, "file": "...", "body": "...",
               "content_type": "...", "headers": {...}}],
   "rules":  [{"id": 1, "path": "/x", "times": 1, "status": 500,
               "cut_after": N, "stall": true, "stall_after": N, "stall_secs": S,
               "hold_until": "name",
               "ignore_range": true, "redirect": "url", "headers": {...}}]}

Prints "READY <port>" on stdout once it listens; ends when its standard input
closes (its parent went away) or on SIGTERM.
"""

import argparse
import base64
import hashlib
import http.server
import io
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse

CHUNK = 1 << 20
STALL_LIMIT_SECS = 120


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_ca(state, name, cn):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", "/CN=" + cn,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state)


def make_server_cert(state, ca, san):
    with open(os.path.join(state, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\n")
        ext.write("keyUsage=critical,digitalSignature\n")
        ext.write("extendedKeyUsage=serverAuth\n")
        ext.write("subjectAltName=" + san + "\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost",
            cwd=state)
    openssl("x509", "-req", "-in", "server.csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
            "-set_serial", str(int.from_bytes(os.urandom(8), "big")), "-days", "2",
            "-extfile", "server.ext", "-out", "server.pem", cwd=state)


def make_certs(state, mode):
    """ca.pem is what clients are told to trust; the server's chain depends on mode."""
    make_ca(state, "ca", "Kel Test CA")
    if mode == "untrusted":
        make_ca(state, "other", "Kel Unknown CA")
        make_server_cert(state, "other", "DNS:localhost,IP:127.0.0.1")
    elif mode == "wronghost":
        make_server_cert(state, "ca", "DNS:wrong.invalid")
    else:
        make_server_cert(state, "ca", "DNS:localhost,IP:127.0.0.1")


class State:
    def __init__(self, folder, cov_key):
        self.folder = folder
        self.cov_key = cov_key
        self.lock = threading.Lock()
        self.used = {}
        self.stop = threading.Event()
        self.log = open(os.path.join(folder, "requests.jsonl"), "a", buffering=1)

    def control(self):
        try:
            with open(os.path.join(self.folder, "control.json")) as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def take_rule(self, path):
        """The first matching rule that still has uses left; uses one of them."""
        with self.lock:
            for rule in self.control().get("rules", []):
                if rule.get("path") != path:
                    continue
                times = rule.get("times", 1)
                used = self.used.get(rule["id"], 0)
                if times >= 0 and used >= times:
                    continue
                self.used[rule["id"]] = used + 1
                return rule
        return None

    def route(self, path, params):
        for r in self.control().get("routes", []):
            if r.get("path") != path:
                continue
            if all(params.get(k) == [v] for k, v in r.get("query", {}).items()):
                return r
        return None

    def wait_for_file(self, name, limit):
        """True once the file exists in the state folder; False on stop or after the limit."""
        path = os.path.join(self.folder, name)
        waited = 0.0
        while not os.path.exists(path):
            if self.stop.wait(0.02):
                return False
            waited += 0.02
            if waited > limit:
                return False
        return True

    def record(self, entry):
        with self.lock:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()


def cov_check_ok(state, params, date):
    if not state.cov_key:
        return None
    got = params.get("cov_check", [""])[-1]
    want = hashlib.md5((date + state.cov_key).encode("latin-1")).hexdigest()
    return got == want


def parse_range(value, size):
    """(start, end) inclusive, None for no usable Range, or "unsatisfiable"."""
    if not value or not value.startswith("bytes="):
        return None
    first = value[6:].split(",")[0].strip()
    start_text, _, end_text = first.partition("-")
    try:
        if start_text == "":
            n = int(end_text)
            return (max(0, size - n), size - 1) if n > 0 else "unsatisfiable"
        start = int(start_text)
        end = int(end_text) if end_text else size - 1
    except ValueError:
        return None
    if start >= size or end < start:
        return "unsatisfiable"
    return start, min(end, size - 1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeMaker/1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.handle_any(send_body=True)

    def do_POST(self):
        self.handle_any(send_body=True)

    def do_PUT(self):
        self.handle_any(send_body=True)

    def do_HEAD(self):
        self.handle_any(send_body=False)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        chunks = []
        while length > 0:
            data = self.rfile.read(min(length, CHUNK))
            if not data:
                break
            chunks.append(data)
            length -= len(data)
        return b"".join(chunks)

    def handle_any(self, send_body):
        state = self.server.state
        url = urllib.parse.urlsplit(self.path)
        params = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        body = self.read_body()
        rule = state.take_rule(url.path) or {}
        state.record({
            "method": self.command,
            "path": url.path,
            "query": url.query,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
            "cov_check_ok": cov_check_ok(state, params, self.headers.get("Date", "")),
            "rule": rule.get("id", 0),
        })

        if "redirect" in rule:
            self.send_response(rule.get("status", 302))
            self.send_header("Location", rule["redirect"])
            self.send_header("Content-Length", "0")
            self.extra_headers(rule)
            self.end_headers()
            return
        if rule.get("status"):
            self.send_simple(rule["status"], b"fake failure\n", rule)
            return

        route = state.route(url.path, params)
        if route is None:
            self.send_simple(404, b"not found\n", rule)
            return
        if "file" in route:
            try:
                f = open(route["file"], "rb")
            except OSError:
                self.send_simple(404, b"no fixture\n", rule)
                return
        else:
            f = io.BytesIO(route.get("body", "").encode("utf-8"))
        with f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            wanted = None if rule.get("ignore_range") else parse_range(self.headers.get("Range"), size)
            if wanted == "unsatisfiable":
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start, end = wanted if wanted else (0, size - 1)
            self.send_response(206 if wanted else 200)
            self.send_header("Content-Type", route.get("content_type", "application/octet-stream"))
            self.send_header("Content-Length", str(end - start + 1))
            if wanted:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
            self.extra_headers(route)
            self.extra_headers(rule)
            self.end_headers()
            if send_body:
                f.seek(start)
                self.send_file_part(f, end - start + 1, rule)

    def send_file_part(self, f, count, rule):
        cut = rule.get("cut_after", -1)
        stall_after = rule.get("stall_after", 0) if rule.get("stall") else -1
        limit = count
        if cut >= 0:
            limit = min(limit, cut)
        if stall_after >= 0:
            limit = min(limit, stall_after)
        left = limit
        while left > 0:
            data = f.read(min(CHUNK, left))
            if not data:
                break
            self.wfile.write(data)
            left -= len(data)
        if stall_after >= 0:
            self.wfile.flush()
            pause = rule.get("stall_secs")
            gate = rule.get("hold_until")
            if gate:
                # Held until the test releases it, like a slow server it controls;
                # stall_secs, when given, bounds the hold.
                bound = pause if pause is not None else STALL_LIMIT_SECS
                released = self.server.state.wait_for_file(gate, bound)
                if not released:
                    self.abort()
                    return
            else:
                self.server.state.stop.wait(pause if pause is not None else STALL_LIMIT_SECS)
                if pause is None or self.server.state.stop.is_set():
                    self.abort()
                    return
            # A pause, not a hang: send the rest.
            rule = {}
            left = count - limit
            while left > 0:
                data = f.read(min(CHUNK, left))
                if not data:
                    break
                self.wfile.write(data)
                left -= len(data)
        elif cut >= 0 and cut < count:
            self.abort()

    def abort(self):
        """Ends the connection in the middle of the body."""
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def extra_headers(self, spec):
        for k, v in spec.get("headers", {}).items():
            self.send_header(k, v)

    def send_simple(self, status, body, rule):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.extra_headers(rule)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up are part of the tests.
        exc = sys.exc_info()[1]
        if not isinstance(exc, (ssl.SSLError, ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def watch_parent():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--cert-mode", default="good", choices=["good", "wronghost", "untrusted"])
    ap.add_argument("--cov-key", default="")
    args = ap.parse_args()

    make_certs(args.state, args.cert_mode)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.state, "server.pem"), os.path.join(args.state, "server.key"))

    server = Server(("127.0.0.1", 0), Handler)
    # The handshake runs on the handler's thread, so one stuck client cannot block accept.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.state = State(args.state, args.cov_key)
    threading.Thread(target=watch_parent, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
