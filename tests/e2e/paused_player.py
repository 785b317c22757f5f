#!/usr/bin/env python3
"""A player over plain HTTP that pauses: it reads a song from a local
server, stops reading for a while (as a paused player does: its socket's
small receive buffer fills and the server's sends wait), then reads the
rest. A server that gave up on the paused connection (its write time-out)
ends the answer early: the player then asks for the rest with a range, as
players do. With --range it asks for that byte range only.

Prints "status N", "field NAME VALUE" for Content-Length and Content-Range
when there, "paused after N bytes" and "resumed after S seconds" around
the pause, "range from N status S field content-range VALUE" for a
request of the rest, and "read N bytes in S seconds" at the end (the time
from the first request to the last byte); the body goes into FILE.

Usage: paused_player.py HOST PORT PATH FILE [--agent TEXT] [--range FIRST-LAST]
                        [--pause-after BYTES --pause SECONDS]
"""

import argparse
import socket
import sys
import time

# A paused player's receive buffer: small, so that what it leaves unread
# waits on the server's side rather than in this socket; a playing one's.
PAUSED_RECEIVE_BUFFER = 16384
PLAYING_RECEIVE_BUFFER = 1 << 20
# A read that gets nothing for this long fails the run.
READ_TIMEOUT_SECONDS = 120


def read_head(sock):
    """The status, the header fields by lower-case name and the body bytes
    read with the head."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise SystemExit(f"the connection ended in the answer's head: {data!r}")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("iso-8859-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    return status, fields, rest


def request(options, extra=""):
    """A connected socket on which the GET of `options.path` went out."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(READ_TIMEOUT_SECONDS)
    sock.connect((options.host, options.port))
    text = (f"GET {options.path} HTTP/1.1\r\nHost: {options.host}:{options.port}\r\n"
            f"User-Agent: {options.agent}\r\nConnection: close\r\n{extra}\r\n")
    sock.sendall(text.encode("ascii"))
    return sock


def read_to_end(sock, body, length):
    while length < 0 or len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    sock.close()
    return body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host")
    parser.add_argument("port", type=int)
    parser.add_argument("path")
    parser.add_argument("file")
    parser.add_argument("--agent", default="VLC/3.0.18 LibVLC/3.0.18")
    parser.add_argument("--range")
    parser.add_argument("--pause-after", type=int, default=0)
    parser.add_argument("--pause", type=float, default=0.0)
    options = parser.parse_args()

    started = time.monotonic()
    sock = request(options, f"Range: bytes={options.range}\r\n" if options.range else "")
    if options.pause > 0:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, PAUSED_RECEIVE_BUFFER)
    status, fields, body = read_head(sock)
    print(f"status {status}")
    for name in ("content-length", "content-range"):
        if name in fields:
            print(f"field {name} {fields[name]}")
    sys.stdout.flush()
    length = int(fields.get("content-length", "-1"))
    if options.pause > 0:
        while len(body) < options.pause_after:
            chunk = sock.recv(options.pause_after - len(body))
            if not chunk:
                break
            body += chunk
        print(f"paused after {len(body)} bytes", flush=True)
        time.sleep(options.pause)
        # A small buffer crawls once delayed acknowledgements pace it.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, PLAYING_RECEIVE_BUFFER)
        print(f"resumed after {options.pause:g} seconds", flush=True)
    body = read_to_end(sock, body, length)
    if status == 200 and 0 <= len(body) < length:
        rest = request(options, f"Range: bytes={len(body)}-\r\n")
        status, fields, more = read_head(rest)
        print(f"range from {len(body)} status {status} field content-range {fields.get('content-range')}",
              flush=True)
        if status == 206:
            body += read_to_end(rest, more, int(fields.get("content-length", "-1")))
    with open(options.file, "wb") as out:
        out.write(body)
    print(f"read {len(body)} bytes in {time.monotonic() - started:.1f} seconds", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
