#!/usr/bin/env python3
"""A stand-in statistics server for tests and local runs (Python standard library only).

    stats_server.py [--port N] [--config FILE] [--stdin-control]

Listens on 127.0.0.1 (port 0, the default, picks a free one) and prints the port it listens on
as the first line of standard output. It answers every request from a table of routes and
records every request it receives, byte for byte.

Routes
    A route maps a method and a path (the request target exactly as sent, query included; an
    absolute-form target from a client that takes this server for a proxy is matched as sent,
    too) to a reply. A request without a route gets 404 with an empty body. The default routes:
        POST /api/v1/register  -> 201, empty body
        POST /api/v1/submit    -> 201, empty body
        GET  /api/v1/version   -> 200, {"version":"0.2.0","url":"","notes":"","mandatory":false}

Replies (every member optional)
    {"status": 200,                  the status code
     "reason": "OK",                 the reason phrase on the status line (default: the usual one)
     "headers": [["name", "value"]], extra header lines (or {"name": "value"}); content-length
                                     is always added
     "body": "text",                 the body as UTF-8 text, or
     "body_b64": "...",              the body as base64 bytes
     "head_delay": 0.0,              seconds to wait before anything is sent
     "body_delay": 0.0,              seconds to wait between the head and the body
     "mode": "answer"}               "answer"; "hang": read the request, never answer;
                                     "close": read the request and close without a word;
                                     "raw": send the body bytes alone, with no status line
                                     or headers (after head_delay), then close
    Every connection is closed after its one reply.

Control
    Commands are JSON objects; each gets a JSON object back. They arrive as the body of
    POST /_control (the answer is the reply body) and, with --stdin-control, also as lines on
    standard input (one command per line, one answer line on standard output); the end of
    standard input then ends the server, so it never outlives a test that died. Control
    requests are not recorded.
        {"op": "route", "method": "POST", "path": "/api/v1/register", "reply": {...}}
        {"op": "unroute", "method": "POST", "path": "/api/v1/register"}
        {"op": "requests"}     -> {"requests": [record, ...]} in order of arrival
        {"op": "clear"}        forgets the recorded requests
        {"op": "reset"}        default routes again, no recorded requests
    Every answer has "ok": true, or "ok": false and an "error" text.
    --config FILE runs the commands of a JSON array before the server starts.

Records
    {"method": "POST", "target": "/api/v1/register", "version": "HTTP/1.1",
     "request_line": "POST /api/v1/register HTTP/1.1",
     "headers": ["host: 127.0.0.1:4711", ...],   header lines exactly as sent, without CRLF
     "body": "...",                               the raw body as text (latin-1: byte = code point)
     "body_b64": "...",                           the raw body as base64
     "received_at": 1767225600.25}                the wall clock (seconds since the epoch) once
                                                  the whole request was read; a reply leaves
                                                  no earlier than this plus its head_delay
"""

import argparse
import base64
import http
import json
import socketserver
import sys
import threading
import time

DEFAULT_VERSION_BODY = '{"version":"0.2.0","url":"","notes":"","mandatory":false}'
MAX_HEAD_BYTES = 64 * 1024


def default_routes():
    return {
        ("POST", "/api/v1/register"): {"status": 201},
        ("POST", "/api/v1/submit"): {"status": 201},
        ("GET", "/api/v1/version"): {"status": 200, "body": DEFAULT_VERSION_BODY,
                                     "headers": [["content-type", "application/json"]]},
    }


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = default_routes()
        self.requests = []
        self.stopping = threading.Event()

    def control(self, command):
        if not isinstance(command, dict):
            return {"ok": False, "error": "a command is a JSON object"}
        op = command.get("op")
        with self.lock:
            if op == "route":
                reply = command.get("reply", {})
                if not isinstance(reply, dict):
                    return {"ok": False, "error": "reply must be an object"}
                self.routes[(command.get("method", "GET").upper(), command["path"])] = reply
            elif op == "unroute":
                self.routes.pop((command.get("method", "GET").upper(), command["path"]), None)
            elif op == "requests":
                return {"ok": True, "requests": list(self.requests)}
            elif op == "clear":
                self.requests.clear()
            elif op == "reset":
                self.routes = default_routes()
                self.requests.clear()
            else:
                return {"ok": False, "error": "unknown op: %r" % (op,)}
        return {"ok": True}

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def route(self, method, target):
        with self.lock:
            return dict(self.routes.get((method, target), {"status": 404}))


STATE = State()


def read_head(rfile):
    """Reads the request line and header lines; returns (request_line, [header lines]) or None."""
    lines = []
    total = 0
    while True:
        line = rfile.readline(MAX_HEAD_BYTES)
        if not line:
            return None
        total += len(line)
        if total > MAX_HEAD_BYTES:
            return None
        if line in (b"\r\n", b"\n"):
            break
        lines.append(line.rstrip(b"\r\n").decode("latin-1"))
    if not lines:
        return None
    return lines[0], lines[1:]


def header_value(headers, name):
    for line in headers:
        key, _, value = line.partition(":")
        if key.strip().lower() == name:
            return value.strip()
    return None


def read_body(rfile, headers):
    length = header_value(headers, "content-length")
    if length is not None:
        return rfile.read(int(length))
    if (header_value(headers, "transfer-encoding") or "").lower() == "chunked":
        body = b""
        while True:
            size = int(rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += rfile.read(size)
            rfile.readline()
    return b""


def reply_bytes(reply):
    status = int(reply.get("status", 200))
    reason = reply.get("reason")
    if reason is None:
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Whatever"
    if "body_b64" in reply:
        body = base64.b64decode(reply["body_b64"])
    else:
        body = reply.get("body", "").encode("utf-8")
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    headers = reply.get("headers", [])
    if isinstance(headers, dict):
        headers = list(headers.items())
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    head += "content-length: %d\r\nconnection: close\r\n\r\n" % len(body)
    return head.encode("latin-1"), body


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        head = read_head(self.rfile)
        if head is None:
            return
        request_line, headers = head
        parts = request_line.split(" ")
        method, target, version = (parts + ["", "", ""])[:3]
        body = read_body(self.rfile, headers)

        if method == "POST" and target == "/_control":
            try:
                answer = STATE.control(json.loads(body.decode("utf-8")))
            except (ValueError, KeyError) as e:
                answer = {"ok": False, "error": str(e)}
            self.send({"status": 200, "body": json.dumps(answer),
                       "headers": [["content-type", "application/json"]]})
            return

        STATE.record({
            "method": method, "target": target, "version": version,
            "request_line": request_line, "headers": headers,
            "body": body.decode("latin-1"),
            "body_b64": base64.b64encode(body).decode("ascii"),
            "received_at": time.time(),
        })
        reply = STATE.route(method, target)
        mode = reply.get("mode", "answer")
        if mode == "hang":
            STATE.stopping.wait()
            return
        if mode == "close":
            return
        if mode == "raw":
            self.send_raw(reply)
            return
        self.send(reply)

    def send(self, reply):
        head, body = reply_bytes(reply)
        try:
            time.sleep(float(reply.get("head_delay", 0)))
            self.wfile.write(head)
            self.wfile.flush()
            time.sleep(float(reply.get("body_delay", 0)))
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_raw(self, reply):
        _, body = reply_bytes(reply)
        try:
            time.sleep(float(reply.get("head_delay", 0)))
            self.wfile.write(body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def control_from_stdin():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            answer = STATE.control(json.loads(line))
        except (ValueError, KeyError) as e:
            answer = {"ok": False, "error": str(e)}
        sys.stdout.write(json.dumps(answer, separators=(",", ":")) + "\n")
        sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description="stand-in statistics server")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--config")
    parser.add_argument("--stdin-control", action="store_true")
    args = parser.parse_args()
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            for command in json.load(f):
                answer = STATE.control(command)
                if not answer["ok"]:
                    sys.exit("stats_server: " + answer["error"])

    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        if args.stdin_control:
            control_from_stdin()
        else:
            threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        STATE.stopping.set()
        server.shutdown()


if __name__ == "__main__":
    main()
