#!/usr/bin/python3
# Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
"""What a screen reader hears of the es1wr window, read through a real accessibility bus.

Usage: test_accessibility.py ES1WR ES1WR_SIM

Starts its own X server, D-Bus session and AT-SPI bus, the virtual board on a pseudo-terminal and the
window, then reads the window with pyatspi as an assistive technology would.
"""

import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TIMEOUT = 20.0  # seconds to wait for something the window should show
POLL = 0.2


class Failure(Exception):
    pass


def die_with_parent():
    # Should the test itself be killed (a ctest time-out), what it started goes with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Session:
    """Every process the test starts, each in its own process group, ended whatever happens."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="es1wr-a11y-")
        self.procs = []
        self.env = dict(os.environ)
        for key in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY"):
            self.env.pop(key, None)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.dir, "config")
        self.env["XDG_DATA_HOME"] = os.path.join(self.dir, "data")  # the window's history goes there
        self.log = open(os.path.join(self.dir, "log"), "w+b")

    def start(self, name, args, **kw):
        kw.setdefault("stdout", self.log)
        kw.setdefault("stderr", self.log)
        kw.setdefault("stdin", subprocess.DEVNULL)
        try:
            p = subprocess.Popen(args, env=kw.pop("env", self.env), start_new_session=True,
                                 preexec_fn=die_with_parent, **kw)
        except OSError as e:
            raise Failure(f"cannot start {name} ({args[0]}): {e}")
        p.name = name
        self.procs.append(p)
        return p

    def read_line(self, p, fd, what):
        """One line from a child's pipe, or a failure after TIMEOUT."""
        data = b""
        deadline = time.monotonic() + TIMEOUT
        while not data.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                raise Failure(f"{p.name}: no {what} within {TIMEOUT:.0f} s")
            chunk = os.read(fd, 1)
            if not chunk:
                raise Failure(f"{p.name} ended (exit code {p.poll()}) before printing {what}")
            data += chunk
        return data.decode(errors="replace").strip()

    def x_server(self):
        r, w = os.pipe()
        p = self.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                       pass_fds=(w,))
        os.close(w)
        try:
            self.env["DISPLAY"] = ":" + self.read_line(p, r, "display number")
        finally:
            os.close(r)

    def session_bus(self):
        p = self.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                       stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.read_line(p, p.stdout.fileno(), "bus address")

    def accessibility_bus(self):
        self.start("at-spi-bus-launcher", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])
        # The registry needs the accessibility bus, which the launcher hands out on the session bus.
        self.wait_for(self.a11y_address, "the accessibility bus address from org.a11y.Bus")
        self.start("at-spi2-registryd", ["/usr/libexec/at-spi2-registryd"])

    def a11y_address(self):
        # Asked before the launcher owns its name, the bus would start a second launcher by activation.
        owned = self.dbus_send("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus")
        if owned != "boolean true":
            return None
        return self.dbus_send("--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")

    def dbus_send(self, *args):
        r = subprocess.run(["dbus-send", "--session", "--print-reply=literal", *args], env=self.env,
                           capture_output=True, text=True, timeout=5)
        return r.stdout.strip() if r.returncode == 0 else None

    def wait_for(self, probe, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            for p in self.procs:
                if p.poll() is not None:
                    raise Failure(f"{p.name} ended with exit code {p.returncode} while waiting for {what}")
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure(f"timed out after {TIMEOUT:.0f} s waiting for {what}")
            time.sleep(POLL)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for p in reversed(self.procs):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            # Children a process left behind in its group (the launcher's bus daemon).
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def remove(self, show_log):
        if show_log:
            self.log.seek(0)
            text = self.log.read().decode(errors="replace").strip()
            if text:
                print("---- output of the started programs ----\n" + text, file=sys.stderr)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Board:
    """The virtual board and its control commands (one answer line each)."""

    def __init__(self, session, program):
        self.session = session
        self.link = os.path.join(session.dir, "board")
        self.proc = session.start("es1wr-sim", [program, "--link", self.link, "--exec", "temp 0 21.5", "--exec",
                                                "temp 1 -3", "--quit-on-eof"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        session.read_line(self.proc, self.proc.stdout.fileno(), "its path (first line)")

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        answer = self.session.read_line(self.proc, self.proc.stdout.fileno(), f"an answer to '{line}'")
        if not answer.startswith("ok"):
            raise Failure(f"es1wr-sim answered '{answer}' to '{line}'")
        return answer

    def status(self):
        return dict(w.split("=", 1) for w in self.command("status").split()[1:] if "=" in w)


def rom_heard(hex_code):
    """The ROM code as the window writes it: decimal bytes, the CRC first."""
    return " ".join(str(int(hex_code[i:i + 2], 16)) for i in range(14, -2, -2))


def agrees(expected, heard):
    """An expected (role, name, text) against what was heard; a role of None is not checked."""
    if expected is None or heard is None:
        return expected == heard
    return (expected[0] is None or expected[0] == heard[0]) and expected[1:] == heard[1:]


class Reader:
    """The window as an assistive technology sees it: names from libatspi's cache, kept up to date only by
    the events the window sends, as a screen reader's would be."""

    def __init__(self, session, pid):
        try:
            import gi
            gi.require_version("Atspi", "2.0")
            from gi.repository import Atspi, GLib
            import pyatspi
        except (ImportError, ValueError) as e:
            raise Failure(f"cannot load pyatspi ({e}): run with /usr/bin/python3, python3-pyatspi installed")
        self.pyatspi, self.context = pyatspi, GLib.MainContext.default()
        self.session = session
        # Listening is what makes libatspi follow name and children changes.
        self.listener = Atspi.EventListener.new(lambda event: None)
        for kind in ("object:property-change", "object:children-changed", "object:state-changed"):
            self.listener.register(kind)
        self.app = session.wait_for(lambda: self.find_app(pid), f"es1wr (pid {pid}) on the accessibility bus")

    def pump(self):
        while self.context.iteration(False):
            pass

    def find_app(self, pid):
        self.pump()
        for app in self.pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        return None

    def descendant(self, role, name):
        def probe():
            self.pump()
            return self.pyatspi.findDescendant(self.app, lambda a: a.getRole() == role and a.name == name)

        try:
            return self.session.wait_for(probe, f"an object named '{name}'")
        except Failure as e:
            raise Failure(f"{e}; the window has:\n{self.tree(self.app)}")

    def tree(self, node, depth=0):
        if node.getRole() == self.pyatspi.ROLE_LIST:  # the address list: 128 items, nothing to read here
            return ""
        line = "  " * depth + f"[{node.getRoleName()}] '{node.name}'\n"
        return line + "".join(self.tree(c, depth + 1) for c in node if c is not None)

    def targets(self, node, relation):
        return [r.getTarget(i) for r in node.getRelationSet() if r.getRelationType() == relation
                for i in range(r.getNTargets())]

    def heard(self, panel):
        """Each caption of a panel with what it labels: {caption: (role, name, text or None)}."""
        P = self.pyatspi
        self.pump()
        result = {}
        for caption in panel:
            if caption is None or caption.getRole() != P.ROLE_LABEL or not self.targets(caption, P.RELATION_LABEL_FOR):
                continue
            values = self.targets(caption, P.RELATION_LABEL_FOR)
            if len(values) != 1:
                raise Failure(f"caption '{caption.name}' labels {len(values)} objects")
            value = values[0]
            # The value must name its caption back, or a screen reader on the value never hears the caption.
            back = [c.name for c in self.targets(value, P.RELATION_LABELLED_BY)]
            if caption.name not in back:
                raise Failure(f"'{value.name}' is labelled by {back}, not by its caption '{caption.name}'")
            text = None
            if value.getRole() == P.ROLE_TEXT:
                text = value.queryText().getText(0, -1).strip()
            result[caption.name.strip()] = (value.getRoleName(), value.name, text)
        return result

    def wait_heard(self, panel, expected, what):
        got = {}

        def matches():
            nonlocal got
            got = self.heard(panel)
            return got.keys() == expected.keys() and all(agrees(expected[c], got[c]) for c in got)

        try:
            self.session.wait_for(matches, what)
        except Failure as e:
            lines = [f"{e}; panel '{panel.name}':"]
            for caption in sorted(set(expected) | set(got)):
                mark = "  " if agrees(expected.get(caption), got.get(caption)) else "!!"
                lines.append(f" {mark} {caption!r}: heard {got.get(caption)}, expected {expected.get(caption)}")
            lines.append("    (heard None: the caption labels nothing, or there is no such caption)")
            # Fresh from the window, bypassing the cache: tells a missing change event from a wrong name.
            panel.clear_cache()
            lines.append(f"    read again without the cache: {self.heard(panel)}")
            raise Failure("\n".join(lines))


def run(es1wr, sim_program):
    session = Session()
    try:
        session.x_server()
        session.session_bus()
        session.accessibility_bus()
        board = Board(session, sim_program)
        status = board.status()
        # Not AT_SPI_BUS_ADDRESS: Qt 6.4 connects to a bus given that way before it listens for the
        # connection, and never registers. It asks the session bus instead, as on a desktop.
        window = session.start("es1wr", [es1wr], env=dict(
            session.env, LNKIO_COM1=board.link, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
            QT_QPA_PLATFORM="xcb"))
        # This process reads the same session; everything is started before GLib brings its threads.
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[key] = session.env[key]
        reader = Reader(session, window.pid)
        P = reader.pyatspi

        settings = reader.descendant(P.ROLE_PANEL, "Communication setting")
        inner = [c.name for c in settings if c is not None and c.getRole() == P.ROLE_PANEL]
        if inner != ["Serial Port", "Baud Rate", "Communication"]:
            raise Failure(f"the group boxes in 'Communication setting' are heard as {inner}, "
                          "not ['Serial Port', 'Baud Rate', 'Communication']")

        def present(ch, temperature, alarm):
            return {
                "ROM Code:": ("label", "ROM Code " + rom_heard(status[f"ch{ch}.rom"]), None),
                "Temperature (°C)": ("label", "Temperature (°C) " + temperature, None),
                "Alarm": ("image", alarm, None),
                "TH temp. (°C):": ("text", "TH temp. (°C)", status[f"ch{ch}.th"]),
                "TL temp. (°C):": ("text", "TL temp. (°C)", status[f"ch{ch}.tl"]),
            }

        absent = {
            "ROM Code:": ("label", "ROM Code none", None),
            "Temperature (°C)": ("label", "Temperature (°C) none", None),
            # The "no sensor" picture is empty, so Qt offers the holder as a label, not an image.
            "Alarm": (None, "no sensor", None),
            "TH temp. (°C):": ("text", "TH temp. (°C)", ""),
            "TL temp. (°C):": ("text", "TL temp. (°C)", ""),
        }
        panels = [reader.descendant(P.ROLE_PANEL, f"DS18S20 - 1-Wire n. {n}") for n in (1, 2)]
        # TL is 10 on both sensors: -3 °C is at or below it, 21.5 °C is between TL and TH.
        first = present(0, "21.5", "alarm off")
        reader.wait_heard(panels[0], first, "sensor 1 heard at 21.5 °C")
        reader.wait_heard(panels[1], present(1, "-3.0", "alarm on"), "sensor 2 heard at -3 °C")

        board.command("present 1 0")
        reader.wait_heard(panels[1], absent, "sensor 2 heard as absent after it was unplugged")
        reader.wait_heard(panels[0], first, "sensor 1 still heard at 21.5 °C")
    finally:
        session.close()
        session.remove(show_log=sys.exc_info()[0] is not None)


def main():
    # A plain kill still runs the clean-up in run().
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: terminated"))
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    print("PASS: both sensor panels and the communication groups are heard as designed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
