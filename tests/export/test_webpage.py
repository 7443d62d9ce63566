#!/usr/bin/python3
# Copyright (c) 2026 The es1wr developers. SPDX-License-Identifier: MIT
"""The page of es1wr-cli watch --web in a real headless Chromium, against a bus of virtual boards.

Usage: test_webpage.py ES1WR_CLI ES1WR_SIM [SCREENSHOT_DIR]

Without scripts the first response holds every board and sensor with its name. With them, Chromium driven over
the DevTools protocol (a pipe, no download) sees a temperature change, an alarm and a silent board arrive without
a reload, the chart draw the recorded history, and the page come right again after the watch restarts. The
screenshots go to SCREENSHOT_DIR (a folder of /tmp by default), never into the source tree.
"""

import base64
import http.client
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

TIMEOUT = 30.0
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Failure(Exception):
    pass


def wait_for(what, check, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = check()
        except (OSError, ValueError, KeyError, http.client.HTTPException) as e:
            last = e
        if last:
            return last
        time.sleep(0.2)
    raise Failure(f"{what}: not within {timeout:.0f} s (last: {last!r})")


def http_get(port, path, method="GET", body=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=body)
    r = c.getresponse()
    data = r.read()
    c.close()
    return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data


class Watch:
    """es1wr-cli watch with its page on 127.0.0.1 (port 0: any free one); the port it says on stderr."""

    def __init__(self, cli, args, port=0):
        self.err = open(tempfile.mktemp(prefix="es1wr-watch-", suffix=".err", dir=os.environ.get("TMPDIR", "/tmp")), "w+")
        self.process = subprocess.Popen([cli, "watch", *args, "--web", f"127.0.0.1:{port}"],
                                        stdout=subprocess.DEVNULL, stderr=self.err)

        def said():
            self.err.seek(0)
            m = re.search(r"page on http://127\.0\.0\.1:(\d+)/", self.err.read())
            if self.process.poll() is not None:
                raise Failure("watch ended: " + self.text())
            return m and int(m.group(1))

        self.port = wait_for("the watch says where its page is", said)

    def text(self):
        self.err.seek(0)
        return self.err.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


class Chromium:
    """Headless Chromium driven over --remote-debugging-pipe: commands on its fd 3, answers on its fd 4."""

    def __init__(self, profile):
        to_browser = os.pipe()
        from_browser = os.pipe()

        def pipes():
            # High numbers first, so that neither end is overwritten by the other's dup2.
            a = os.dup(to_browser[0]) if to_browser[0] < 10 else to_browser[0]
            b = os.dup(from_browser[1]) if from_browser[1] < 10 else from_browser[1]
            a, b = os.dup2(a, 100), os.dup2(b, 101)
            os.dup2(100, 3)
            os.dup2(101, 4)
            os.setpgrp()

        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
             "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=1280,900", "about:blank"],
            preexec_fn=pipes, pass_fds=(3, 4), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out = to_browser[1]
        self.inp = from_browser[0]
        self.buffer = b""
        self.next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.call("Runtime.enable", session=True)

    def call(self, method, params=None, session=False, timeout=TIMEOUT):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        os.write(self.out, json.dumps(message).encode() + b"\0")
        end = time.monotonic() + timeout
        while True:
            while b"\0" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\0", 1)
                answer = json.loads(raw)
                if answer.get("id") == self.next_id:
                    if "error" in answer:
                        raise Failure(f"{method}: {answer['error']}")
                    return answer["result"]
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                raise Failure(f"{method}: no answer from Chromium")
            chunk = os.read(self.inp, 1 << 20)
            if not chunk:
                raise Failure("Chromium ended")
            self.buffer += chunk

    def js(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True},
                      session=True)
        if "exceptionDetails" in r:
            raise Failure(f"{expression}: {r['exceptionDetails']}")
        return r["result"].get("value")

    def screenshot(self, path):
        # A page loaded again may not be laid out yet on a loaded machine: Chromium then has no size to capture.
        def capture():
            try:
                return self.call("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True},
                                 session=True)
            except Failure as e:
                if "0 width" not in str(e):
                    raise
                time.sleep(0.2)
                return None

        data = wait_for("a page laid out to capture", capture)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data["data"]))
        print("screenshot:", path)

    def stop(self):
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def control(path, command):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect(path)
    s.sendall(command.encode() + b"\n")
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        answer += chunk
    s.close()
    if not answer.startswith(b"ok"):
        raise Failure(f"{command}: {answer!r}")
    return answer.decode()


def main():
    cli, sim_program = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="es1wr-page-")
    shots = sys.argv[3] if len(sys.argv) > 3 else os.path.join(tempfile.gettempdir(), "es1wr-page-screenshots")
    os.makedirs(shots, exist_ok=True)
    bus, ctl, names = (os.path.join(work, n) for n in ("bus", "ctl", "names"))
    # Names with markup in them are shown as the text they are.
    with open(names, "w") as f:
        f.write('board 130 = Cellar <b>"one"</b> & co\nboard 131 = Garage\nboard 140 = Attic\n')
    sim = subprocess.Popen([sim_program, "--link", bus, "--boards", "130,131,140", "--control", ctl,
                            "--exec", "temp 0 21.5", "--exec", "board 131 temp 1 18.0", "--quit-on-eof"],
                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    watch_args = ["--device", bus, "--mode", "ms1", "--address", "130,131,140", "--interval", "0.3",
                  "--history", os.path.join(work, "history.sqlite"), "--names", names]
    browser = None
    watch = None
    try:
        wait_for("the virtual board's link", lambda: os.path.exists(bus) and os.path.exists(ctl))
        watch = Watch(cli, watch_args)
        port = watch.port

        def boards():
            status, _, body = http_get(port, "/api/v1/boards")
            return status == 200 and json.loads(body)["boards"]

        def all_answer():
            b = boards()
            return b if all(x["state"] == "answering" and x["sensors"][0]["temperature"] is not None
                            for x in b) else None

        b = wait_for("every board answers", all_answer)
        rom130 = b[0]["sensors"][0]["rom"]
        with open(names, "a") as f:
            f.write(f"{rom130} = Freezer\n")
        wait_for("the sensor's name", lambda: boards()[0]["sensors"][0]["name"] == "Freezer")

        # Every response: the headers a public page needs; nothing but GET and HEAD.
        for path in ("/", "/api/v1/boards", "/page.js", "/page.css", "/chart.js",
                     "/api/v1/history?board=130&channel=1&range=day"):
            status, headers, _ = http_get(port, path)
            assert status == 200, (path, status)
            assert headers["content-security-policy"].startswith("default-src 'self'"), path
            assert headers["x-content-type-options"] == "nosniff", path
            assert "cache-control" in headers, path
        assert http_get(port, "/api/v1/boards")[1]["cache-control"] == "no-store"
        assert http_get(port, "/", "POST", b"x=1")[0] == 405
        for bad in ("board=130&channel=3", "board=999&channel=1", "board=130&channel=1&range=year",
                    "board=130&channel=1&th=40"):
            status, _, body = http_get(port, "/api/v1/history?" + bad)
            assert status in (400, 404) and "error" in json.loads(body), (bad, status, body)

        # Without scripts: the first response holds the values and the names, escaped.
        status, headers, first = http_get(port, "/")
        first = first.decode()
        for text in ("Cellar &lt;b&gt;&quot;one&quot;&lt;/b&gt; &amp; co", "Garage", "Attic", "Freezer", "21.5 °C",
                     "18.0 °C", rom130, "board 140", "1-Wire n. 2"):
            assert text in first, (text, first[:3000])
        assert "<b>" not in first and "<script>" not in first and " style=" not in first
        browser = Chromium(os.path.join(work, "profile"))
        browser.call("Emulation.setScriptExecutionDisabled", {"value": True}, session=True)
        browser.call("Page.navigate", {"url": f"http://127.0.0.1:{port}/"}, session=True)

        def dom():
            # A node id is gone once the document it is of makes way for the next (the navigation's).
            try:
                root = browser.call("DOM.getDocument", {"depth": -1}, session=True)["root"]["nodeId"]
                return browser.call("DOM.getOuterHTML", {"nodeId": root}, session=True)["outerHTML"]
            except Failure:
                return ""

        def without_scripts():
            # A board the loaded machine's line missed for a cycle shows so until the next load: load it again.
            html = dom()
            if "Freezer" in html and "21.5 °C" in html:
                return html
            browser.call("Page.navigate", {"url": f"http://127.0.0.1:{port}/"}, session=True)
            time.sleep(1)
            return None

        wait_for("the page without scripts", without_scripts)
        assert "as the page was loaded" in dom()
        browser.screenshot(os.path.join(shots, "page-noscript.png"))
        browser.call("Emulation.setScriptExecutionDisabled", {"value": False}, session=True)

        browser.call("Page.navigate", {"url": f"http://127.0.0.1:{port}/"}, session=True)
        wait_for("the page is live", lambda: browser.js("document.getElementById('connection')?.textContent")
                 == "live")
        browser.js("window.notReloaded = 1")

        def text(selector):
            return browser.js(f"document.querySelector({json.dumps(selector)})?.textContent ?? null")

        assert text("#board-130 .bname") == 'Cellar <b>"one"</b> & co'
        assert browser.js("document.querySelectorAll('#board-130 .bname b').length") == 0
        assert text("#board-130 .ch1 .sname") == "Freezer"
        assert browser.js("document.querySelectorAll('section.board').length") == 3
        assert browser.js("document.querySelectorAll('article.sensor .temp').length") == 6
        assert text("#board-130 .ch1 .temp") == "21.5 °C"

        # The history: the chart has points of the rows recorded so far (a new store: the last hour).
        wait_for("the chart has points",
                 lambda: int(browser.js("document.querySelector('#board-130 .ch1 .chart').dataset.points ?? 0")) > 1)
        browser.screenshot(os.path.join(shots, "page-start.png"))

        # Live, without a reload: a temperature, an alarm, a silent board.
        control(ctl, "board 131 temp 1 33.25")
        wait_for("the new temperature", lambda: text("#board-131 .ch2 .temp") == "33.25 °C")
        assert text("#board-130 .ch1 .alarm") == "off"
        control(ctl, "alarm 0 on")
        wait_for("the alarm", lambda: browser.js(
            "document.querySelector('#board-130 .ch1 .alarm').classList.contains('on')"))
        control(ctl, "board 140 silent 1")
        wait_for("the silent board", lambda: text("#board-140 .bstate strong") == "does not answer")
        assert "the board does not answer" in text("#board-140 .ch1 .status")
        assert browser.js("window.notReloaded") == 1
        browser.call("Runtime.evaluate", {"expression": "document.querySelector('[data-range=day]').click()"},
                     session=True)
        wait_for("the chart over a day", lambda: browser.js(
            "(c => c.dataset.range === 'day' && Number(c.dataset.points) > 1)"
            "(document.querySelector('#board-130 .ch1 .chart'))"))
        browser.screenshot(os.path.join(shots, "page-live.png"))

        # The watch goes and comes back on the same port: the page says so, and is right again by itself.
        assert watch.stop() == 0
        wait_for("the page says the connection is lost",
                 lambda: browser.js("document.getElementById('connection').textContent") != "live")
        control(ctl, "board 140 silent 0")
        control(ctl, "board 131 temp 1 -5.5")
        watch = Watch(cli, watch_args, port)
        wait_for("the page is live again", lambda: browser.js(
            "document.getElementById('connection').textContent") == "live", timeout=60)
        wait_for("the values after the restart", lambda: text("#board-131 .ch2 .temp") == "-5.5 °C"
                 and text("#board-140 .bstate strong") == "answers")
        assert browser.js("window.notReloaded") == 1

        # A phone's width: one column, nothing wider than the screen.
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True}, session=True)
        time.sleep(0.5)
        width = browser.js("document.documentElement.scrollWidth")
        assert width <= 390, width
        browser.screenshot(os.path.join(shots, "page-phone.png"))
        print("ok: page, live updates, chart and reconnection in Chromium")
        return 0
    finally:
        if browser:
            browser.stop()
        if watch:
            watch.stop()
        sim.stdin.close()
        try:
            sim.wait(10)
        except subprocess.TimeoutExpired:
            sim.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, AssertionError) as e:
        print("FAIL:", repr(e), file=sys.stderr)
        sys.exit(1)
