#!/usr/bin/python3
"""HTTPS stand-in for the cloud services, for the cloud link's tests.

usage: tls_peer.py CERT KEY SCRIPT_JSON REQUESTS_JSONL

Listens on a free port of 127.0.0.1 and prints the port. For every request it appends one JSON
line (method, path, headers, body as hex) to REQUESTS_JSONL, then answers from SCRIPT_JSON, read
anew for each request: {"/path": {"status": 200, "body_hex": "..."}} or {"/path": {"hang": true}}.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CERT, KEY, SCRIPT, RECORD = sys.argv[1:5]
record_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 20

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def do_POST(self):
        self.answer()

    def do_GET(self):
        self.answer()

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        with record_lock, open(RECORD, "a", encoding="utf-8") as f:
            f.write(json.dumps({"method": self.command, "path": self.path,
                                "headers": [[k, v] for k, v in self.headers.items()],
                                "body": body.hex()}) + "\n")
        with open(SCRIPT, encoding="utf-8") as f:
            script = json.load(f)
        entry = script.get(self.path, {"status": 404, "body": ""})
        if entry.get("hang"):
            time.sleep(60)
            return
        data = bytes.fromhex(entry.get("body_hex", ""))
        self.send_response(entry.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # failed handshakes are part of the tests


def main():
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CERT, KEY)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    # A test process that dies (a crash under test) must not leave this server behind.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
