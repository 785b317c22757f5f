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
    hostile_clients.py hold SECONDS COUNT SERVER...
        COUNT connections that never send to every server at once (a
        thread a server), kept that many until SIGUSR1 or SECONDS passed:
        each one the server ends is counted and replaced twice a second.
        "opened NAME N", then "holding"; at each SIGUSR2 "mark NAME open N
        refused N closed N swept N" (open now; answered 503 so far; closed
        without an answer so far; rounds of replacing so far) for every
        server, then "marked K"; once let go
        the same as "held NAME ...", "most-held N" (the most connections
        the servers together held, each for SETTLED_SECONDS or longer, at
        one time), "failed NAME N" for connections that could not be
        made, and "released" when all are closed.
    hostile_clients.py ask SECONDS SERVER...
        "answered NAME STATUS": one ordinary request to each server in
        turn, tried again until answered or SECONDS passed.
Exit status 0 once every line is printed; what the lines must say is the
caller's check.
"""

import resource
import select
import signal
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


class Held:
    """One silent connection of a crowd and what the server did with it."""

    def __init__(self, sock):
        self.sock = sock
        self.since = time.monotonic()
        # When it was last seen open. A crowd's thread may look late on a
        # busy machine: a connection the server ended meanwhile was not held
        # by it for as long as it went unseen.
        self.seen_open = self.since
        # Looked at without waiting (a socket with a time-out would wait).
        sock.setblocking(False)
        self.received = b""
        self.ended = False

    def look(self):
        """Reads what came, without blocking; notes the end of the connection."""
        if self.ended:
            return
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    self.ended = True
                    return
                self.received += chunk
        except BlockingIOError:
            self.seen_open = time.monotonic()
        except OSError:
            self.ended = True

    def held_for(self):
        """How long the server is known to have kept it open."""
        return self.seen_open - self.since

    def state(self):
        if not self.ended:
            return "open"
        words = self.received.split(b"\r\n", 1)[0].split()
        return "refused" if len(words) >= 2 and words[1] == b"503" else "closed"


# A connection still open this long after it was made was taken by the
# server (one past its room is refused at once, as it is accepted).
SETTLED_SECONDS = 2.0
# How often a crowd replaces the connections the server ended.
SWEEP_SECONDS = 0.5


class Crowd:
    """`count` silent connections to one server, kept that many: each one
    the server ends (refused with 503, or closed) is counted and replaced,
    as clients that keep coming back do."""

    def __init__(self, name, port, count):
        self.name, self.port, self.count = name, port, count
        self.lock = threading.Lock()
        self.members = []
        self.refused = self.closed = self.failed = self.sweeps = 0

    def sweep(self):
        with self.lock:
            kept = []
            for held in self.members:
                held.look()
                state = held.state()
                if state == "open":
                    kept.append(held)
                else:
                    held.sock.close()
                    self.refused += state == "refused"
                    self.closed += state == "closed"
            self.members = kept
        while len(self.members) < self.count:
            try:
                held = Held(socket.create_connection(("127.0.0.1", self.port), timeout=5))
            except OSError:
                self.failed += 1
                break
            with self.lock:
                self.members.append(held)
        with self.lock:
            self.sweeps += 1

    def counts(self):
        with self.lock:
            return {"open": len(self.members), "refused": self.refused, "closed": self.closed,
                    "swept": self.sweeps,
                    "settled": sum(1 for held in self.members if held.held_for() >= SETTLED_SECONDS)}

    def close(self):
        with self.lock:
            for held in self.members:
                held.sock.close()
            self.members = []


def say_counts(word, crowds):
    for crowd in crowds:
        count = crowd.counts()
        say(word, crowd.name, "open", count["open"], "refused", count["refused"], "closed", count["closed"],
            "swept", count["swept"])


def hold(seconds, count, servers):
    # Every connection is a descriptor of this process.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    released, marks = threading.Event(), []
    signal.signal(signal.SIGUSR1, lambda *_: released.set())
    signal.signal(signal.SIGUSR2, lambda *_: marks.append(True))
    started = time.monotonic()
    crowds = [Crowd(name, port, count) for name, port, _ in servers]
    opened = threading.Barrier(len(crowds) + 1)

    def keep(crowd):
        crowd.sweep()
        say("opened", crowd.name, len(crowd.members))
        opened.wait()
        while not released.is_set():
            time.sleep(SWEEP_SECONDS)
            crowd.sweep()
    threads = [threading.Thread(target=keep, args=(crowd,)) for crowd in crowds]
    for thread in threads:
        thread.start()
    opened.wait()
    time.sleep(SETTLED_SECONDS)
    say("holding")
    most, marked = 0, 0
    while not released.is_set() and time.monotonic() - started < seconds:
        most = max(most, sum(crowd.counts()["settled"] for crowd in crowds))
        if len(marks) > marked:
            marked = len(marks)
            say_counts("mark", crowds)
            say("marked", marked)
        time.sleep(0.1)
    released.set()
    for thread in threads:
        thread.join()
    say_counts("held", crowds)
    say("most-held", most)
    for crowd in crowds:
        if crowd.failed:
            say("failed", crowd.name, crowd.failed)
        crowd.close()
    say("released")


def main(argv):
    if argv[0] == "flood":
        flood(float(argv[1]), int(argv[2]), parse_server(argv[3]))
    elif argv[0] == "hold":
        hold(float(argv[1]), int(argv[2]), [parse_server(text) for text in argv[3:]])
    elif argv[0] == "ask":
        for text in argv[2:]:
            name, port, path = parse_server(text)
            say("answered", name, ask(port, path, float(argv[1])))
    else:
        every_server(float(argv[0]), int(argv[1]), [parse_server(text) for text in argv[2:]])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
