"""The desktop tests' loopback HTTP(S) server of a folder's files, with a
few scripted answers besides the files:

  /split/NAME     the file NAME in two writes with a pause between them
  /redirect/NAME  302 Found to /NAME
  /auth/NAME      401 with a Basic challenge
  /stall/NAME     the first 64 KiB of NAME, announcing its whole length,
                  then nothing until the client hangs up

Every request line goes to standard error (the test reads the log).
Arguments: port folder [certificate key]."""

import http.server
import os
import ssl
import sys
import time

port, folder = int(sys.argv[1]), sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def content(self, name):
        path = os.path.join(folder, os.path.basename(name))
        with open(path, "rb") as source:
            return source.read()

    def answer(self, code, headers, body=b""):
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        prefix, _, name = self.path.lstrip("/").partition("/")
        if prefix == "split":
            body = self.content(name)
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            half = len(body) // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            time.sleep(0.3)
            self.wfile.write(body[half:])
        elif prefix == "redirect":
            self.answer(302, [("Location", "/" + name)])
        elif prefix == "auth":
            self.answer(401, [("WWW-Authenticate", 'Basic realm="updates"')], b"no")
        elif prefix == "stall":
            body = self.content(name)
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:65536])
            self.wfile.flush()
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
        else:
            super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
