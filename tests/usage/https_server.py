"""A one-request HTTPS server for the usage-ping tests.

usage: https_server.py CERT KEY PORT_FILE RECORD_FILE answer|stall

Listens on 127.0.0.1 on a free port and writes that port to PORT_FILE. The first request is
written to RECORD_FILE as JSON (method, path, headers in order, body in hex); then "answer" replies
200 with a body and exits, "stall" never replies. Gives up after 60 s either way. What went wrong on
the way (a handshake that failed, no request at all) goes to standard error, which a failing test
shows.
"""
import http.server
import json
import os
import ssl
import sys
import time

cert, key, port_file, record_file, mode = sys.argv[1:6]


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.rename(path + ".tmp", path)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        record = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.hex(),
        }
        write_atomically(record_file, json.dumps(record))
        if mode == "stall":
            time.sleep(60)
            return
        reply = b"a response body that must not be printed\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
        self.server.answered = True

    def log_message(self, *args):
        pass


class Server(http.server.HTTPServer):
    def get_request(self):
        try:
            return super().get_request()
        except OSError as error:
            print(f"https_server.py: a connection failed before its request: {error!r}", file=sys.stderr)
            raise

    def handle_error(self, request, client_address):
        print(f"https_server.py: a request from {client_address} failed:", file=sys.stderr)
        super().handle_error(request, client_address)


server = Server(("127.0.0.1", 0), Handler)
server.answered = False
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.timeout = 0.2
write_atomically(port_file, str(server.server_address[1]))
deadline = time.monotonic() + 60
while not server.answered and time.monotonic() < deadline:
    server.handle_request()
if not server.answered and mode == "answer":
    print("https_server.py: no request answered in 60 s", file=sys.stderr)
