"""The installed desktop program as a peer of the run: a copy of the install
tree whose configuration names the run's services, a private X session
(Xvfb and openbox) and a discovery daemon (avahi-daemon on a system bus of
its own) inside the peer's namespace, and `HalvaneMedia` itself, started as
a returning user starts it and quit through its menu with xdotool."""

import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import time

from .common import (DEADLINE_SECONDS, HarnessError, Process, read_text, run, sanitizer_env, wait_until,
                     write_text)
from .network import SERVICE_ADDRESS
from .peers import Peer, engine_config_xml
from .services import XMPP_PORT

# The program's own names for what a finished first run leaves: the key of
# the password in the Secret Service (application and account attributes).
SECRET_APPLICATION = "Halvane Media"
SECRET_ACCOUNT = "Account Settings"
MAIN_WINDOW_TITLE = "^Halvane Media - Media List$"
# Where the menu's title and its "Quit" entry are, from the main window's
# top left corner, at the session's fixed screen size and DPI.
MENU_TITLE = (40, 10)
MENU_DIAGNOSTICS = (60, 120)
MENU_QUIT = (60, 186)
MENU_SIGN_OUT = (60, 142)
LICENCE_TITLE = "^Halvane Media Licence$"
WIZARD_TITLE = "^Halvane Media$"
SIGN_IN_TITLE = "^Halvane Media - Sign in$"
DIAGNOSTICS_TITLE = "^Troubleshooting$"
DIAGNOSTICS_FINISHED = "Troubleshooting run finished"
# A point over the diagnostics dialog's list of cards, from its corner.
DIAGNOSTICS_CARDS = (250, 250)
# How much a window is enlarged for tesseract to read it well.
OCR_SCALE = 3
# A port nothing listens on in the services' namespace: the program's web
# pages, database and update server are none of the run's business.
CLOSED = f"{SERVICE_ADDRESS}:9"


def _link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


class InstallTree:
    """A copy of the built install tree (the program as installed) whose
    configuration names the run's services and trusts the run's CA only.
    The program finds its resources beside its own binary, so the binary is
    a file of the copy (a hard link where the file systems allow one)."""

    def __init__(self, bundle, folder, ca_file):
        contents = os.path.join(folder, "Contents")
        shutil.copytree(os.path.join(bundle, "Contents", "Resources"),
                        os.path.join(contents, "Resources"), symlinks=True)
        binaries = os.path.join(contents, "bin")
        os.makedirs(binaries)
        source = os.path.join(bundle, "Contents", "bin")
        for name in os.listdir(source):
            _link_or_copy(os.path.join(source, name), os.path.join(binaries, name))
        self.program = os.path.join(binaries, "HalvaneMedia")
        resources = os.path.join(contents, "Resources")
        shutil.copy(ca_file, os.path.join(resources, "e2e-ca.pem"))
        web = f"http://{CLOSED}"
        write_text(os.path.join(resources, "config.xml"), engine_config_xml(
            "e2e-ca.pem",
            f"<SQLServer><Server>{SERVICE_ADDRESS}</Server><Port>9</Port></SQLServer>"
            f"<UpdateServerName>{CLOSED}</UpdateServerName>",
            f"<DesktopConfig><WebSite>{web}</WebSite><FaqPage>{web}/faq/</FaqPage>"
            f"<HomePage>{web}/</HomePage><WelcomePage>{web}/welcome/</WelcomePage>"
            f"<DownloadPage>{web}/download/</DownloadPage>"
            # The connectivity probe: the XMPP service, which answers.
            f"<OutsideProbeHost>{SERVICE_ADDRESS}</OutsideProbeHost>"
            f"<OutsideProbePort>{XMPP_PORT}</OutsideProbePort>"
            f"<WebHost>{SERVICE_ADDRESS}</WebHost><WebHostPort>9</WebHostPort>"
            "<UpdatePlatform>linux</UpdatePlatform></DesktopConfig>"), mode=0o644)


# Display numbers a session tries before it gives up.
DISPLAY_TRIES = 20


class XSession:
    """Xvfb at 1280x800x24 and 96 DPI with openbox, both in namespace `ns`;
    `env` gains DISPLAY for the programs shown there."""

    def __init__(self, namespaces, ns, folder, env):
        self.namespaces = namespaces
        self.ns = ns
        self.folder = folder
        self.env = env
        self._server = self._wm = None
        number = self._start_server(namespaces, ns, folder)
        env["DISPLAY"] = f":{number}"
        env["QT_QPA_PLATFORM"] = "xcb"
        env.pop("WAYLAND_DISPLAY", None)
        self._wm = Process(namespaces.exec_argv(ns, ["openbox", "--sm-disable"]),
                           os.path.join(folder, "openbox.log"), env=env)
        try:
            self._wm.wait_ready(
                lambda: "window id" in self.tool(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]),
                "openbox manages the screen")
        except HarnessError as error:
            # The display server's own log tells whether it was still there.
            raise HarnessError(f"{error}\nXvfb on :{number} (running: {self._server.running()}):\n"
                               f"{self._server.log()}") from error

    def _start_server(self, namespaces, ns, folder):
        """Starts Xvfb on a display number of its own; the number.

        A server inside a network namespace cannot see the sockets of the
        servers outside it (abstract sockets belong to a namespace), so one
        that picked the lowest free number itself (-displayfd, which also
        skips the lock file) would take :0 beside the host's :0 and share its
        socket file and its compiled keymap (/var/lib/xkb/server-0.xkm). A
        server given its number takes the lock file /tmp/.X<n>-lock, which
        every namespace sees, and ends at once when another holds it; numbers
        from 100 up stay clear of the local servers that pick from 0. It
        never resets: the probe below leaves as its last client, and a reset
        then would drop the window manager connecting meanwhile."""
        tried = []
        for number in random.SystemRandom().sample(range(100, 1100), DISPLAY_TRIES):
            self._server = Process(namespaces.exec_argv(ns, [
                "Xvfb", f":{number}", "-screen", "0", "1280x800x24", "-dpi", "96",
                "-nolisten", "tcp", "-auth", "/dev/null", "-noreset"]), os.path.join(folder, "xvfb.log"))
            probe = namespaces.exec_argv(ns, ["xdpyinfo", "-display", f":{number}"])
            try:
                self._server.wait_ready(lambda: "name of display" in run(probe, check=False),
                                        "Xvfb accepts clients")
            except HarnessError:
                if "already active" not in self._server.log():
                    raise
                tried.append(number)
                continue
            return number
        raise HarnessError(f"every display number tried was taken: {tried}")

    def tool(self, argv):
        """An X client in the session; its output (a failure is no error:
        windows come and go under xdotool)."""
        return run(self.namespaces.exec_argv(self.ns, argv), check=False, env=self.env)

    def window(self, title):
        """The first visible window whose title matches, of at least 100 x
        100 pixels; None when there is none."""
        for window in self.tool(["xdotool", "search", "--onlyvisible", "--name", title]).split():
            if not window.isdigit():
                continue
            geometry = self.tool(["xdotool", "getwindowgeometry", "--shell", window])
            sizes = dict(re.findall(r"^(WIDTH|HEIGHT)=(\d+)$", geometry, re.M))
            if int(sizes.get("WIDTH", 0)) >= 100 and int(sizes.get("HEIGHT", 0)) >= 100:
                return window
        return None

    def screen(self, path):
        """The whole screen into `path`; its digest, None when none was taken."""
        if os.path.exists(path):
            os.remove(path)
        self.tool(["timeout", "60", "import", "-window", "root", path])
        if not os.path.exists(path):
            return None
        with open(path, "rb") as handle:
            return hashlib.sha256(handle.read()).hexdigest()

    def settled(self, path):
        """The screen once two shots in a row are the same; its digest."""
        previous = []

        def same():
            now = self.screen(path)
            same_as_before = now is not None and previous and previous[-1] == now
            previous.append(now)
            return now if same_as_before else None
        return wait_until(same, "the screen holds still")

    def _crop(self, window, base):
        """The window's part of the screen as BASE.png, and BASE-large.png
        enlarged (OCR_SCALE) for tesseract; False when there is none."""
        shot = base + "-screen.png"
        if self.screen(shot) is None:
            return False
        info = self.tool(["xwininfo", "-id", window])
        place = {key: re.search(rf"^\s*{key}:\s*(-?\d+)", info, re.M)
                 for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")}
        if not all(place.values()):
            return False
        x, y, width, height = (int(match.group(1)) for match in place.values())
        run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "+repage", base + ".png"])
        # The red channel: black text stands out on the white, yellow and
        # red cards alike (grey from red is too dark for tesseract).
        run(["convert", base + ".png", "-resize", f"{OCR_SCALE * 100}%", "-channel", "R", "-separate",
             base + "-large.png"])
        return True

    def read_window(self, window, base):
        """The window's text as tesseract reads it (kept as BASE.txt)."""
        if not self._crop(window, base):
            return ""
        run(["tesseract", base + "-large.png", base], check=False)
        return read_text(base + ".txt")

    def word_places(self, window, base):
        """{word: [(y, x)]}: the centres, in the window's pixels, of the
        words the window shows (read by tesseract)."""
        places = {}
        if not self._crop(window, base):
            return places
        run(["tesseract", base + "-large.png", base, "tsv"], check=False)
        for line in read_text(base + ".tsv").splitlines()[1:]:
            fields = line.split("\t")
            if len(fields) >= 12 and fields[11].strip():
                left, top, width, height = (int(value) for value in fields[6:10])
                places.setdefault(fields[11].strip(), []).append(
                    ((top + height // 2) // OCR_SCALE, (left + width // 2) // OCR_SCALE))
        return places

    def click(self, window, y, x):
        self.tool(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"])

    def click_word(self, window, base, word):
        """A click on the lowest place where the window shows `word` (read by
        tesseract); False when it shows no such word."""
        places = self.word_places(window, base).get(word)
        if not places:
            return False
        self.click(window, *max(places))
        return True

    def stop(self):
        for process in (self._wm, self._server):
            if process:
                process.stop()


def _bus_configuration(kind, socket):
    return ('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f"<busconfig><type>{kind}</type><listen>unix:path={socket}</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/>"
            '<allow send_destination="*" eavesdrop="true"/><allow receive_sender="*"/>'
            '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n')


class Discovery:
    """avahi-daemon in namespace `ns` on a system bus of its own, as the
    program and a user's avahi-browse find it there; `env` gains the bus."""

    def __init__(self, namespaces, ns, folder, host, env):
        self.namespaces = namespaces
        self.ns = ns
        self.env = env
        self._bus = self._daemon = None
        socket = os.path.join(folder, "system-bus")
        config = os.path.join(folder, "system-bus.conf")
        write_text(config, _bus_configuration("system", socket))
        self._bus = Process(["dbus-daemon", f"--config-file={config}", "--nofork", "--nopidfile"],
                            os.path.join(folder, "system-bus.log"))
        self._bus.wait_ready(lambda: os.path.exists(socket), "the system bus starts")
        env["DBUS_SYSTEM_BUS_ADDRESS"] = f"unix:path={socket}"
        daemon_config = os.path.join(folder, "avahi-daemon.conf")
        write_text(daemon_config,
                   f"[server]\nhost-name={host}\ndomain-name=local\nuse-ipv4=yes\nuse-ipv6=no\n"
                   "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                   "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-aaaa-on-ipv4=no\n"
                   "[reflector]\nenable-reflector=no\n")
        # The daemon's pid file and socket are fixed under /run/avahi-daemon:
        # a tmpfs on /run, private to the mount namespace "ip netns exec"
        # makes, gives it that folder without touching the machine's /run.
        log = os.path.join(folder, "avahi-daemon.log")
        self._daemon = Process(namespaces.exec_argv(ns, [
            "sh", "-c", 'mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && '
            'exec avahi-daemon -f "$0" --no-chroot --no-drop-root --no-rlimits', daemon_config]),
            log, env=env)
        self._daemon.wait_ready(lambda: "Server startup complete" in read_text(log),
                                "avahi-daemon starts")

    def browse(self, kind):
        """avahi-browse's resolved services of `kind`: [(name, host, port)]."""
        output = run(self.namespaces.exec_argv(self.ns, ["avahi-browse", "-prt", kind]),
                     check=False, env=self.env)
        found = []
        for line in output.splitlines():
            fields = line.split(";")
            if fields[0] == "=" and len(fields) >= 9 and fields[8].isdigit():
                found.append((_unescape(fields[3]), fields[6], int(fields[8])))
        return found

    def stop(self):
        for process in (self._daemon, self._bus):
            if process:
                process.stop()


def _unescape(name):
    # avahi-browse's parsable output writes some characters as \DDD.
    return re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), name)


class DesktopPeer(Peer):
    """The installed program in the peer's namespace, home, session bus and
    keyring, on a screen of its own and beside a discovery daemon."""

    def __init__(self, name, password, location, tree, namespaces, folder, captures):
        self.tree = tree
        # Where the screens read by OCR are kept, for a failure to be read.
        self.captures = captures
        super().__init__(name, password, location, tree.program, namespaces, folder, None)
        self.output = os.path.join(folder, "program.out")
        self.x = self.discovery = None
        try:
            self.discovery = Discovery(namespaces, namespaces.peers[name], self.session.folder,
                                       f"halvane-e2e-{name}", self.session.env)
            self.x = XSession(namespaces, namespaces.peers[name], self.session.folder,
                              self.session.env)
        except HarnessError:
            self.stop()
            raise

    def _write_config(self, _ca_file):
        pass  # the install tree's configuration names the services

    def finish_first_run(self, music_folder=None, photo_folder=None):
        """What the licence and the setup wizard leave behind for a returning
        start: the account's name, the computer's name and the sharing in
        the preferences, the password in the login keyring under the
        program's own key (given on standard input only)."""
        self.write_preferences(music_folder, photo_folder,
                               {"Account Name": self.name, "Peer Location": self.location})
        store = ["secret-tool", "store", f"--label={SECRET_APPLICATION}",
                 "application", SECRET_APPLICATION, "account", SECRET_ACCOUNT]
        run(store, stdin_text=self.password, env=self.session.env)
        stored = run(["secret-tool", "lookup", "application", SECRET_APPLICATION,
                      "account", SECRET_ACCOUNT], env=self.session.env)
        if stored.rstrip("\n") != self.password:
            raise HarnessError(f"{self.name}'s keyring did not keep the password")

    def start(self):
        # The X keyboard library hands strndup an unterminated buffer when
        # the program connects to the display: the sanitizer's strict string
        # checks are off for the program (as for the desktop's own GUI runs).
        env = sanitizer_env(self.session.env, "strict_string_checks=0")
        self.process = Process(self.namespaces.exec_argv(self.namespaces.peers[self.name],
                                                         [self.tree.program]),
                               self.output, env=env, cwd=self.home)

    def program_log(self):
        return read_text(os.path.join(self.session.env["XDG_STATE_HOME"], "HalvaneMedia",
                                      "HalvaneMedia.log"))

    def wait_log(self, text, what):
        wait_until(lambda: text in self.program_log() or not self.process.running(), what,
                   details=lambda: self.program_log()[-4000:] + self.output_text()[-2000:])
        if text not in self.program_log():
            raise HarnessError(f"{self.name}'s program ended before: {what}\n" + self.output_text()[-4000:])

    def click_menu(self, entry):
        """The menu opened on the main window and `entry` (its place below
        the window's corner) clicked; False when no menu opened (a window
        not yet framed, a busy program), for the caller to try again."""
        shots = os.path.join(self.folder, "screen.png")
        main = self.x.window(MAIN_WINDOW_TITLE)
        if main is None:
            return False
        self.x.tool(["xdotool", "windowactivate", "--sync", main])
        before = self.x.settled(shots)
        self.x.tool(["xdotool", "mousemove", "--window", main, str(MENU_TITLE[0]), str(MENU_TITLE[1]),
                     "click", "1"])
        try:
            wait_until(lambda: self.x.screen(shots) not in (None, before), "the menu opens", deadline=30)
        except HarnessError:
            return False
        self.x.settled(shots)
        self.x.tool(["xdotool", "mousemove", "--window", main, str(entry[0]), str(entry[1]), "click", "1"])
        return True

    def fill_in_sign_in(self, screen_name, password):
        """The sign-in dialog's screen name and password replaced by these
        (each field clicked where OCR finds it below its label, its text
        selected and typed over) and Return pressed; False when there is no
        dialog or its labels were not read, for the caller to try again."""
        dialog = self.x.window(SIGN_IN_TITLE)
        if dialog is None:
            return False
        self.x.tool(["xdotool", "windowactivate", "--sync", dialog])
        places = self.x.word_places(dialog, os.path.join(self.captures, f"{self.name}-sign-in"))
        if not places.get("Screen") or not places.get("Password:"):
            return False
        # Each label stands above its field: the field's middle is half a
        # label-to-label step below its label.
        (name_y, x), password_y = min(places["Screen"]), min(places["Password:"])[0]
        step = password_y - name_y
        if step <= 0:
            return False
        for y, text in ((name_y + step // 2, screen_name), (password_y + step // 2, password)):
            self.x.click(dialog, y, x)
            self.x.tool(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
            self.x.tool(["xdotool", "type", "--clearmodifiers", "--delay", "20", text])
        self.x.tool(["xdotool", "key", "--clearmodifiers", "Return"])
        return True

    def status_tab_text(self):
        """The main window's Status tab as OCR reads it, the tab chosen first
        (a friend's play may have brought the Messages tab up); empty
        without a main window."""
        main = self.x.window(MAIN_WINDOW_TITLE)
        if main is None:
            return ""
        self.x.tool(["xdotool", "windowactivate", "--sync", main])
        if self.x.click_word(main, os.path.join(self.captures, f"{self.name}-tabs"), "Status"):
            self.x.settled(os.path.join(self.folder, "screen.png"))
        return self.x.read_window(main, os.path.join(self.captures, f"{self.name}-status"))

    def diagnostics_text(self, deadline=DEADLINE_SECONDS):
        """The diagnostics dialog's cards once its run finished, as OCR reads
        them while the cards are scrolled through; the dialog is closed
        again."""
        runs = self.program_log().count(DIAGNOSTICS_FINISHED)
        wait_until(lambda: self.x.window(DIAGNOSTICS_TITLE) or
                   (self.click_menu(MENU_DIAGNOSTICS) and self.x.window(DIAGNOSTICS_TITLE)),
                   "the diagnostics dialog opens from the menu", deadline=deadline)
        wait_until(lambda: self.program_log().count(DIAGNOSTICS_FINISHED) > runs,
                   "the diagnostics run finishes", deadline=deadline)
        dialog = self.x.window(DIAGNOSTICS_TITLE)
        if dialog is None:
            raise HarnessError("the diagnostics dialog went away")
        shots = os.path.join(self.folder, "screen.png")
        self.x.settled(shots)
        texts = []
        # Page by page down the cards (the wheel over the card list) until
        # a page reads as the one before.
        for page in range(12):
            text = self.x.read_window(dialog, os.path.join(self.captures, f"{self.name}-diagnostics-{page}"))
            if texts and text == texts[-1]:
                break
            texts.append(text)
            self.x.tool(["xdotool", "mousemove", "--window", dialog, str(DIAGNOSTICS_CARDS[0]),
                         str(DIAGNOSTICS_CARDS[1]), "click", "--repeat", "3", "5"])
            self.x.settled(shots)
        def closed():
            # An Escape that reached no window (the focus still on its way to
            # the dialog on a busy machine) is pressed again on the next look.
            dialog = self.x.window(DIAGNOSTICS_TITLE)
            if dialog is None:
                return True
            self.x.tool(["xdotool", "windowactivate", "--sync", dialog])
            self.x.tool(["xdotool", "key", "--clearmodifiers", "Escape"])
            try:
                wait_until(lambda: self.x.window(DIAGNOSTICS_TITLE) is None, "the Escape is taken",
                           deadline=10)
            except HarnessError:
                return False
            return True
        wait_until(closed, "the diagnostics dialog closes", deadline=deadline,
                   details=lambda: self.program_log()[-2000:])
        return "\n".join(texts)

    def quit_through_menu(self, deadline=DEADLINE_SECONDS):
        """The menu's "Quit" clicked on the main window; the exit status
        once the program ended. A click that opened no menu is made again
        within the one deadline."""
        def ended():
            if not self.process.running():
                return True
            if not self.click_menu(MENU_QUIT):
                return False
            try:
                wait_until(lambda: not self.process.running(), "the program ends", deadline=60)
            except HarnessError:
                self.x.tool(["xdotool", "key", "--clearmodifiers", "Escape"])
                return False
            return True
        wait_until(ended, f"{self.name}'s program ends through its menu's Quit", deadline=deadline,
                   details=lambda: self.program_log()[-3000:])
        return self.process.stop()

    def window_states(self, title):
        """The window manager's view of the first window titled `title`:
        its map state (xwininfo) and its _NET_WM_STATE atoms; None without
        such a window."""
        ids = [window for window in self.x.tool(["xdotool", "search", "--name", title]).split()
               if window.isdigit()]
        for window in ids:
            info = self.x.tool(["xwininfo", "-id", window])
            size = re.search(r"^\s*Width:\s*(\d+)", info, re.M)
            if not size or int(size.group(1)) < 100:
                continue
            mapped = re.search(r"Map State:\s*(\w+)", info)
            # Qt's client window sits in the manager's frame: the state is
            # a property of the client window itself.
            states = self.x.tool(["xprop", "-id", window, "_NET_WM_STATE"])
            return {"map": mapped.group(1) if mapped else "", "states": set(re.findall(r"_NET_WM_STATE_\w+", states))}
        return None

    def terminate_timed(self, deadline=DEADLINE_SECONDS):
        """SIGTERM to the program; its exit status and the seconds it took
        to end (None when it had to be killed at the deadline)."""
        start = time.monotonic()
        self.process.signal(signal.SIGTERM)
        try:
            self.process.popen.wait(timeout=deadline)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return None, time.monotonic() - start
        seconds = time.monotonic() - start
        return self.process.stop(), seconds

    def stop(self):
        status = self.process.stop() if self.process else 0
        for part in (self.x, self.discovery):
            if part:
                part.stop()
        self.session.stop()
        return status
