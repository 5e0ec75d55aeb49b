"""A local HTTPS server for the broker HTTP client tests.

usage: https_test_server.py <cert> <key> <routes.json> <log.jsonl>

Prints "PORT <n>" once listening on 127.0.0.1. Every request that reaches a handler is appended
to the log (method, raw path, Authorization, User-Agent). Answers come from the routes file,
read per request: {"<raw path>": {"status": 200, "body": "...", "repeat": 1, "delay": 0, "headers": {},
"encoding": "utf-8", "announce": false}} (the body is encoded with `encoding`, "latin-1" giving any
bytes, and sent `repeat` times over; with `announce` the server prints "REQUEST <path>" once the
request is logged, before its delay); other paths get 404 with an HTML page.
"""

import http.server
import json
import ssl
import sys
import time

cert, key, routes_path, log_path = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"method": self.command, "path": self.path,
                                  "authorization": self.headers.get("Authorization"),
                                  "agent": self.headers.get("User-Agent")}) + "\n")
        with open(routes_path, encoding="utf-8") as f:
            routes = json.load(f)
        route = routes.get(self.path, {"status": 404, "body": "<html><body>Not Found</body></html>"})
        if route.get("announce"):
            print("REQUEST " + self.path, flush=True)
        time.sleep(route.get("delay", 0))
        body = route.get("body", "").encode(route.get("encoding", "utf-8")) * route.get("repeat", 1)
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = answer
    do_PUT = answer

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes are expected


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = Server(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
