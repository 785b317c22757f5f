#!/usr/bin/env python3
"""What careless or hostile clients do to the program's local servers, from
inside the computer's own namespace, and what the servers make of it. Each
SERVER is NAME:PORT:PATH (PATH an address the server answers with 200).

    hostile_clients.py SECONDS CROWD SERVER...
        every server at once, each in a thread of its own, one step after
        the other:
        - "host NAME refused|admitted STATUS VALUE": PATH asked with each
          "Host" value of the table (STATUS 0: no answer), as a page of
          another site whose name was rebound to this computer would ask
          it, and as a player does, with what the server must do; then
          "hosts NAME N", the table's length;
        - "slow NAME closed-after SECONDS" (or "slow NAME open-after
          SECONDS"): a request sent a byte every half second;
        - "crowd NAME ...": CROWD connections opened that never send, then
          an ordinary request; "answered NAME STATUS", "replaced NAME N"
          (how many of the crowd the server closed within 10 s of the
          ordinary answer), then "idle-closed NAME SECONDS" once the server
          closed every one, or "idle-open NAME N" after SECONDS.
    hostile_clients.py flood SECONDS COUNT SERVER
        COUNT connections opened at once and held for SECONDS (the server
        may not take them all), then closed: "flood NAME held N".
    hostile_clients.py ask SECONDS SERVER
        "answered NAME STATUS": one ordinary request, tried again until
        answered or SECONDS passed.
Exit status 0 once every line is printed; what the lines must say is the
caller's check.
"""

import select
import socket
import sys
import threading
import time

# A request line and the headers of a player, without the end of the head.
REQUEST_HEAD = "GET {path} HTTP/1.1\r\nHost: {host}\r\nUser-Agent: VLC/3.0.18 LibVLC/3.0.18\r\n"
PRINT_LOCK = threading.Lock()


def say(*words):
    with PRINT_LOCK:
        print(*words, flush=True)


def parse_server(text):
    name, port, path = text.split(":", 2)
    return name, int(port), path


def host_table(port):
    """("Host" value, what the server must do: "refused" or "admitted")."""
    own = socket.gethostname()
    return [
        (f"127.0.0.1:{port}", "admitted"),
        (f"localhost:{port}", "admitted"),
        ("LOCALHOST.", "admitted"),
        (f"[::1]:{port}", "admitted"),
        (f"{own}:{port}", "admitted"),
        (f"{own}.local:{port}", "admitted"),
        (f"attacker.example:{port}", "refused"),
        ("attacker.example", "refused"),
        (f"localhost.attacker.example:{port}", "refused"),
        (f"127.0.0.1.attacker.example:{port}", "refused"),
        ("", "refused"),
    ]


def status_of(port, path, host, seconds):
    """The answer's status to one request with this "Host" (0 when none
    came within `seconds`)."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=seconds) as sock:
            sock.sendall((REQUEST_HEAD.format(path=path, host=host) + "Connection: close\r\n\r\n").encode())
            head = b""
            deadline = time.monotonic() + seconds
            while b"\r\n" not in head and time.monotonic() < deadline:
                chunk = sock.recv(4096)
                if not chunk:
                    break
                head += chunk
            words = head.split(b"\r\n", 1)[0].split()
            return int(words[1]) if len(words) >= 2 and words[1].isdigit() else 0
    except OSError:
        return 0


def ask(port, path, seconds):
    """An ordinary request, tried again until answered (0 when never)."""
    deadline = time.monotonic() + seconds
    status = 0
    while time.monotonic() < deadline:
        status = status_of(port, path, f"127.0.0.1:{port}", max(1.0, deadline - time.monotonic()))
        if status:
            return status
        time.sleep(0.5)
    return status


def closed_by_peer(sock):
    """True once the server closed the connection (without blocking), after
    what it may have answered first (a 503 refusing a connection past its
    limit)."""
    poller = select.poll()
    poller.register(sock, select.POLLIN | select.POLLHUP | select.POLLERR)
    if not poller.poll(0):
        return False
    timeout = sock.gettimeout()
    sock.setblocking(False)
    try:
        while sock.recv(65536):
            pass
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.settimeout(timeout)


def open_crowd(port, count):
    crowd = []
    for _ in range(count):
        try:
            crowd.append(socket.create_connection(("127.0.0.1", port), timeout=30))
        except OSError:
            break
    return crowd


def count_closed(crowd, closed):
    for index, sock in enumerate(crowd):
        if index not in closed and closed_by_peer(sock):
            closed.add(index)


def crowd_and_idle(name, port, path, count, seconds):
    started = time.monotonic()
    crowd = open_crowd(port, count)
    say("crowd", name, "opened", len(crowd))
    say("answered", name, ask(port, path, 120))
    closed = set()
    settle = time.monotonic() + 10
    while time.monotonic() < settle:
        count_closed(crowd, closed)
        time.sleep(0.2)
    say("replaced", name, len(closed))
    deadline = started + seconds
    while len(closed) < len(crowd) and time.monotonic() < deadline:
        count_closed(crowd, closed)
        time.sleep(0.5)
    if len(closed) == len(crowd):
        say("idle-closed", name, round(time.monotonic() - started, 1))
    else:
        say("idle-open", name, len(crowd) - len(closed))
    for sock in crowd:
        sock.close()


def slow_sender(name, port, path, seconds):
    started = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(REQUEST_HEAD.format(path=path, host=f"127.0.0.1:{port}").encode() + b"X-Slow: ")
            while time.monotonic() - started < seconds:
                time.sleep(0.5)
                if closed_by_peer(sock):
                    break
                sock.sendall(b"a")
            else:
                say("slow", name, "open-after", round(time.monotonic() - started, 1))
                return
    except OSError:
        pass
    say("slow", name, "closed-after", round(time.monotonic() - started, 1))


def one_server(name, port, path, count, seconds):
    # One after the other, so that the crowd's replacing of silent
    # connections cannot be what ends the others' connections.
    table = host_table(port)
    for value, expected in table:
        say("host", name, expected, status_of(port, path, value, 60), repr(value))
    say("hosts", name, len(table))
    slow_sender(name, port, path, seconds)
    crowd_and_idle(name, port, path, count, seconds)


def every_server(seconds, count, servers):
    threads = [threading.Thread(target=one_server, args=(name, port, path, count, seconds))
               for name, port, path in servers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def flood(seconds, count, server):
    name, port, _ = server
    crowd = open_crowd(port, count)
    time.sleep(seconds)
    say("flood", name, "held", len(crowd))
    for sock in crowd:
        sock.close()


def main(argv):
    if argv[0] == "flood":
        flood(float(argv[1]), int(argv[2]), parse_server(argv[3]))
    elif argv[0] == "ask":
        name, port, path = parse_server(argv[2])
        say("answered", name, ask(port, path, float(argv[1])))
    else:
        every_server(float(argv[0]), int(argv[1]), [parse_server(text) for text in argv[2:]])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
