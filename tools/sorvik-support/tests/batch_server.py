#!/usr/bin/env python3
"""A stand-in analytics service on 127.0.0.1: prints each POST's path, Authorization header and
body on one line each, answers 200. Usage: batch_server.py [PORT] (0 or none: any free port; the
port is printed first)."""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("POST", self.path, flush=True)
        print("Authorization:", self.headers.get("Authorization"), flush=True)
        print(body.decode("utf-8", "replace"), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", int(sys.argv[1]) if len(sys.argv) > 1 else 0), Handler)
print("port", server.server_address[1], flush=True)
server.serve_forever()
