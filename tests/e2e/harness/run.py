"""What every end-to-end run of friends has in common: the services in
namespaces of their own (prosody with TLS, the connection-server stand-in,
stund on two addresses), bob made friends with each other peer of the run
(alice alone by default) by the XMPP script, alice's library of tagged songs
and photos, the logs kept once the run is over, and the driver that runs the
checks in order within one deadline."""

import argparse
import hashlib
import os
import secrets
import shutil
import signal
import tempfile
import traceback

from . import clients, network, services
from .common import HarnessError
from .peers import make_music, make_photos

SKIPPED = 77
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer")
# A broken internal expectation the program traced: a run with one failed.
BROKEN_EXPECTATION = "Assertion failure <"
# Each account's computer name (its location).
LOCATIONS = {"alice": "Quay", "bob": "Attic", "carol": "Loft", "dave": "Mill"}
FRIENDS = (("alice", LOCATIONS["alice"]), ("bob", LOCATIONS["bob"]))
SERVICE_LOGS = ("prosody.log", "prosody.out", "connection-server.log", "connection-server.out",
                "stund.out")


def excerpt(text, report, length=3000):
    """What a sanitizer said from its `report` on, for the failure's text."""
    at = text.find(report)
    return text[at:at + length] if at >= 0 else ""


class CheckFailed(Exception):
    """What a check found that is not as it must be."""


def check(condition, detail):
    """Fails the check with `detail` unless `condition` holds (explicit, so
    that python3 -O cannot drop it)."""
    if not condition:
        raise CheckFailed(f"check failed: {detail}")


def sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


class FriendsRun:
    """A run's world: its services and alice's library. A run names its
    checks in CHECKS and makes its peers in `make_peers`."""

    CHECKS = ()
    # The run's accounts, each with a namespace of its own: bob and those
    # made his friends (friends of bob's only, not of each other).
    PEERS = ("alice", "bob")
    # What a peer's main output is kept as among the logs.
    OUTPUT_NAME = "program.out"
    # Files of a peer's folder kept among the logs, when there.
    PEER_EXTRAS = ()
    # How the connection server links the friends ("udp", "relay", "auto").
    TRANSPORT = "auto"
    # The length of alice's last song in seconds (the others last 2).
    LAST_SONG_SECONDS = 2

    def __init__(self, options, songs, photos, prefix):
        self.options = options
        self.song_count, self.photo_count = songs, photos
        self.output = options.output
        self.captures = os.path.join(self.output, "captures")
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.passwords = {name: f"{name}-{secrets.token_urlsafe(18)}" for name in self.PEERS}
        self.namespaces = None
        self.started = []
        self.peers = {}
        self.songs = {}

    def set_up_services(self):
        """Starts the services and makes bob friends with each other peer;
        alice's library's music and photo folders."""
        os.makedirs(self.captures, exist_ok=True)
        self.namespaces = network.Namespaces(self.PEERS)
        service = os.path.join(self.folder, "services")
        os.makedirs(service, mode=0o700)
        self.pki = services.TestPki(service)
        self.prosody = services.Prosody(self.namespaces, self.pki, service, self.passwords)
        self.started.append(self.prosody)
        self.server = services.ConnectionServer(self.options.server, self.namespaces, self.pki,
                                                service, self.passwords, self.TRANSPORT)
        self.started.append(self.server)
        self.started.append(services.Stund(self.namespaces, service))
        for friend in self.PEERS:
            if friend != "bob":
                print(clients.friends("befriend", self.namespaces, friend, network.SERVICE_ADDRESS,
                                      services.XMPP_PORT, self.pki.ca, services.XMPP_DOMAIN,
                                      [self.passwords[friend], self.passwords["bob"]]), flush=True)
        library = os.path.join(self.folder, "alice-library")
        music, photos = os.path.join(library, "Music"), os.path.join(library, "Photos")
        self.songs = self.make_songs(music, self.song_count)
        make_photos(photos, self.photo_count)
        return music, photos

    def make_songs(self, folder, count):
        """alice's songs: {path: title}; a run of many songs makes them faster."""
        return make_music(folder, count, self.LAST_SONG_SECONDS)

    def add_peer(self, name, peer):
        self.peers[name] = peer
        self.started.append(peer)

    def tear_down(self):
        for part in reversed(self.started):
            try:
                part.stop()
            except Exception:  # the rest must still go
                traceback.print_exc()
        if self.namespaces:
            self.namespaces.close()
        self._keep_logs()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _keep_logs(self):
        logs = os.path.join(self.output, "logs")
        os.makedirs(logs, exist_ok=True)
        for name, peer in self.peers.items():
            if os.path.exists(peer.output):
                shutil.copy(peer.output, os.path.join(logs, f"{name}-{self.OUTPUT_NAME}"))
            for index, path in enumerate(peer.log_files()):
                shutil.copy(path, os.path.join(logs, f"{name}-{index}-{os.path.basename(path)}"))
            for extra in self.PEER_EXTRAS:
                if os.path.exists(os.path.join(peer.folder, extra)):
                    shutil.copy(os.path.join(peer.folder, extra), os.path.join(logs, f"{name}-{extra}"))
        service = os.path.join(self.folder, "services")
        for name in SERVICE_LOGS:
            if os.path.exists(os.path.join(service, name)):
                shutil.copy(os.path.join(service, name), os.path.join(logs, name))

    def song_path(self, title):
        return next(path for path, name in self.songs.items() if name == title)


class RunStopped(BaseException):
    """The run was told to stop (SIGTERM) or took longer than its bound; not
    an Exception, so that no check takes it for its own failure."""


def runner_arguments(doc):
    """The command line of a run of peer-runners: --runner, --server and
    --output, described by the first line of the run's `doc`."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    for name in ("--runner", "--server", "--output"):
        parser.add_argument(name, required=True)
    return parser


def run_checks(make_run, options, tools, deadline_seconds):
    """Sets up the run `make_run(options)` makes, runs its CHECKS in order
    and tears it down, all within `deadline_seconds`. Exit status: 0 all
    checks passed, 1 a check or the set-up failed, SKIPPED when a tool or
    namespaces are missing (the reason is printed)."""
    reason = network.skip_reason()
    for program in tools:
        if not reason and shutil.which(program) is None:
            reason = f"{program} is not installed (scripts/install-deps.sh test)"
    if reason:
        print(f"SKIPPED: {reason}")
        return SKIPPED
    shutil.rmtree(options.output, ignore_errors=True)
    os.makedirs(options.output)
    # OCR and image tools run with one OpenMP thread: their spinning threads
    # cost minutes of CPU on a busy machine (scripts/run-tests.sh says more).
    os.environ.setdefault("OMP_THREAD_LIMIT", "1")

    def stop_run(number, _frame):
        raise RunStopped("SIGTERM" if number == signal.SIGTERM else
                         f"the run took longer than {deadline_seconds} s")

    run = make_run(options)
    passed = failed = 0
    signal.signal(signal.SIGTERM, stop_run)
    signal.signal(signal.SIGALRM, stop_run)
    signal.alarm(deadline_seconds)
    try:
        try:
            run.set_up()
        except network.NamespacesUnavailable as error:
            print(f"SKIPPED: {error}", flush=True)
            return SKIPPED
        except (HarnessError, OSError) as error:
            print(f"FAIL set-up: {error}", flush=True)
            traceback.print_exc()
            return 1
        for name in run.CHECKS:
            try:
                getattr(run, name)()
                print(f"PASS {name}", flush=True)
                passed += 1
            except (CheckFailed, HarnessError, StopIteration) as error:
                print(f"FAIL {name}: {error}", flush=True)
                traceback.print_exc()
                failed += 1
    except RunStopped as reason:
        print(f"FAIL stopped: {reason}", flush=True)
        failed += 1
    finally:
        signal.alarm(0)
        run.tear_down()
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1
