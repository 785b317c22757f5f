"""Waits, processes and files shared by the harness's parts."""

import ctypes
import os
import signal
import subprocess
import time

# Generous: only a hang takes this long.
DEADLINE_SECONDS = 300
POLL_SECONDS = 0.2


class HarnessError(Exception):
    """A step of the run that could not be done (set-up or check)."""


def wait_until(condition, what, deadline=DEADLINE_SECONDS, details=None):
    """Polls `condition` until it answers something true, which is returned.
    Fails naming `what` (and `details()` when given) once the deadline passed."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            extra = details() if details else ""
            raise HarnessError(f"not within {deadline} s: {what}\n{extra}")
        time.sleep(POLL_SECONDS)


def run(argv, stdin_text=None, check=True, env=None, cwd=None):
    """Runs a program without a shell; its combined output is answered."""
    done = subprocess.run(argv, input=stdin_text, capture_output=True, text=True, env=env,
                          cwd=cwd, check=False)
    output = done.stdout + done.stderr
    if check and done.returncode != 0:
        raise HarnessError(f"{' '.join(argv)} exited {done.returncode}:\n{output}")
    return output


def sanitizer_env(env, *options):
    """`env` with `options` added to ASAN_OPTIONS, after what it held, and
    the leak check on whatever the caller's environment said: a leak of the
    program under test must fail the run."""
    held = env.get("ASAN_OPTIONS", "")
    env = dict(env)
    env["ASAN_OPTIONS"] = ":".join([o for o in (held,) if o] + list(options) + ["detect_leaks=1"])
    return env


def read_text(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as handle:
            return handle.read()
    except OSError:
        return ""


def write_text(path, text, mode=0o600):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "w", encoding="utf-8") as handle:
        handle.write(text)


_PR_SET_PDEATHSIG = 1


def _end_with_the_harness():
    # A harness killed outright (SIGKILL) cannot stop what it started: the
    # kernel ends it instead.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Process:
    """A started program whose output goes to a log file; stopped by its own
    process id (SIGTERM, then SIGKILL when it does not end), and by the
    kernel should the harness die first."""

    def __init__(self, argv, log_path, stdin_text=None, env=None, cwd=None, pass_fds=()):
        self.argv = argv
        self.log_path = log_path
        self._log = open(log_path, "wb")
        self.popen = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=self._log,
                                      stderr=subprocess.STDOUT, env=env, cwd=cwd,
                                      start_new_session=True, pass_fds=pass_fds,
                                      preexec_fn=_end_with_the_harness)
        if stdin_text is not None:
            self.popen.stdin.write(stdin_text.encode())
        self.popen.stdin.close()

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def log(self):
        return read_text(self.log_path)

    def wait_ready(self, ready, what):
        """Waits until `ready()` holds while the program runs; a program that
        ends first or never gets ready is stopped and the wait fails."""
        try:
            wait_until(lambda: ready() or not self.running(), what, details=self.log)
            if not self.running():
                raise HarnessError(f"ended before: {what}\n{self.log()}")
        except HarnessError:
            self.stop()
            raise

    def signal(self, number):
        if self.running():
            os.kill(self.popen.pid, number)

    def stop(self, deadline=DEADLINE_SECONDS):
        """SIGTERM and the exit status; None when it had to be killed."""
        if self.popen.poll() is None:
            os.kill(self.popen.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout=deadline)
            except subprocess.TimeoutExpired:
                self.kill()
                return None
        self._log.close()
        return self.popen.returncode

    def kill(self):
        if self.popen.poll() is None:
            os.kill(self.popen.pid, signal.SIGCONT)
            os.kill(self.popen.pid, signal.SIGKILL)
            self.popen.wait()
        self._log.close()
