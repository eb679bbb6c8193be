#!/usr/bin/env python3
"""Smoke tests of the real Dupliscope window under Xvfb and a private D-Bus session.

The program runs its test hook when DUPLISCOPE_SMOKE_SCRIPT and DUPLISCOPE_SMOKE_REPORT are set:
after the page has loaded it runs the script (the body of an async function) in the page and
writes the result, with the window's state before and after, to the report file.
Usage: smoke.py --binary PATH --out DIR [unittest arguments]
"""
import argparse
import glob
import json
import re
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BINARY = None
OUT_DIR = None
REPORT_WAIT = 25.0

# Every script ends the run through the program's own close command, shortly after it answered.
CLOSE_SOON = "setTimeout(() => window.__DUPLISCOPE_BRIDGE__.invoke('window_close'), 300);"

# Plays a web-engine network process of an earlier run that is closing the page's storage: it
# holds the database file with the locks SQLite takes while its last connection closes it, until
# its standard input closes.
HOLD_STORAGE = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 1073741824)
fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 510, 1073741826)
print("held", flush=True)
sys.stdin.read()
"""


class Display:
    """One Xvfb server on a free display number."""

    def __init__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(read_fd, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_fd)
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def windows_titled(self, title):
        tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.name],
                              capture_output=True, text=True, timeout=10).stdout
        # Lines read: 0x20000f "Dupliscope": ("dupliscope" "Dupliscope")  1200x800+0+0  +0+0
        return sum(1 for line in tree.splitlines() if re.match(rf'\s*0x[0-9a-f]+ "{re.escape(title)}":', line))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Run:
    """One launch of the program (inside its own D-Bus session), with its report."""

    def __init__(self, home, display, name, script=None, screenshot=None, with_display=True, extra_env=None):
        self.report_path = os.path.join(home, f"{name}.report.json")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "NO_AT_BRIDGE": "1",
        })
        env.update(extra_env or {})
        if with_display:
            env["DISPLAY"] = display.name
        if script is not None:
            script_path = os.path.join(home, f"{name}.js")
            with open(script_path, "w") as f:
                f.write(script)
            env["DUPLISCOPE_SMOKE_SCRIPT"] = script_path
            env["DUPLISCOPE_SMOKE_REPORT"] = self.report_path
        if screenshot:
            env["DUPLISCOPE_SMOKE_SCREENSHOT"] = screenshot
        command = [BINARY] if not with_display else ["dbus-run-session", "--", BINARY]
        # Output goes to a file: a pipe nobody reads could fill up and stall the program.
        self.stderr_path = os.path.join(home, f"{name}.stderr")
        with open(self.stderr_path, "w") as stderr:
            self.proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                                         start_new_session=True)

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def report(self):
        deadline = time.monotonic() + REPORT_WAIT
        while time.monotonic() < deadline:
            if os.path.exists(self.report_path):
                with open(self.report_path) as f:
                    return json.load(f)
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise AssertionError(f"no report; exit status {self.proc.returncode}; stderr:\n{self.stderr()}")

    def wait_for_stderr(self, text, timeout=REPORT_WAIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.stderr():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError(f"the program never wrote {text!r}; stderr:\n{self.stderr()}")

    def wait(self, timeout=10):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.stop()
            raise AssertionError("the program did not end")
        return self.proc.returncode

    def stop(self):
        """Ends the process group this run started (the session bus and the program)."""
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class SmokeTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="dupliscope-smoke-")
        # Only the test of a missing display goes without one.
        self.display = None if self._testMethodName == "test_no_display" else Display()
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()
        if self.display:
            self.display.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def launch(self, name, script=None, **kwargs):
        run = Run(self.home, self.display, name, script, **kwargs)
        self.runs.append(run)
        return run

    def test_page_and_bridge(self):
        screenshot = os.path.join(OUT_DIR, "smoke-window.png")
        if os.path.exists(screenshot):
            os.remove(screenshot)
        run = self.launch("page", """
            const b = window.__DUPLISCOPE_BRIDGE__;
            const api = window.__DUPLISCOPE__;
            const out = { title: document.title, namespaces: Object.keys(api) };
            out.cancel = await b.invoke('cancel_scan', { ignored: 1 });
            out.reset = await b.invoke('reset_scan_cancel');
            // Answers arrive as values, parsed by the bridge's own JSON.parse, whatever the page
            // later puts in its place.
            out.exclusions = await b.invoke('get_default_exclusions');
            out.emptyBatch = await b.invoke('get_thumbnails_batch', { paths: ['/nonexistent/a.jpg'] });
            const pageParse = JSON.parse;
            JSON.parse = () => 'replaced';
            out.underReplacedParse = await b.invoke('get_default_exclusions').finally(() => { JSON.parse = pageParse; });
            out.unknown = await b.invoke('cancel_scan ').then(() => 'answered', (e) => e);
            out.allowedWithoutHandler = await b.invoke('shell:fs/read_file', { path: '/etc/hostname' }).catch((e) => e);
            out.opener = await api.opener.openUrl('file:///etc/passwd').catch((e) => e);
            // Events emitted before an answer reach the page before it.
            const seen = [];
            const unlisten = await api.event.listen('smoke-event', (e) => seen.push(e.payload.n));
            seen.push(await b.invoke('smoke_emit_then_answer'));
            await unlisten();
            await b.invoke('smoke_emit_then_answer');
            out.seen = seen;
            // The window commands and the title bar's shell services answer null.
            out.windowCalls = [
              await b.invoke('window_toggle_maximize'), await b.invoke('window_toggle_maximize'),
              await api.window.internalToggleMaximize(), await api.window.internalToggleMaximize(),
              await api.window.startDragging(),
            ];
            try { new Function('return 1')(); out.evaluation = 'allowed'; } catch (e) { out.evaluation = 'refused'; }
            const start = await fetch('/');
            out.policy = start.headers.get('content-security-policy');
            out.startType = start.headers.get('content-type');
            // The start-up overlay fades after two seconds; the screenshot shows the frame.
            await new Promise((r) => setTimeout(r, 2500));
            out.overlay = document.getElementById('app-loader').className;
            out.font = getComputedStyle(document.body).fontFamily;
            """ + CLOSE_SOON + "return out;", screenshot=screenshot)
        report = run.report()
        self.assertIsNone(report["error"])
        out = report["result"]
        self.assertEqual(out["title"], "Dupliscope")
        for namespace in ("core", "event", "window", "dialog", "fs", "opener"):
            self.assertIn(namespace, out["namespaces"])
        self.assertIsNone(out["cancel"])
        self.assertIsNone(out["reset"])
        self.assertIn(".local/share", out["exclusions"])
        self.assertTrue(all(isinstance(p, str) for p in out["exclusions"]))
        self.assertEqual(out["emptyBatch"], {})
        self.assertEqual(out["underReplacedParse"], out["exclusions"])
        self.assertEqual(out["unknown"], "Command cancel_scan  not found")
        self.assertEqual(out["allowedWithoutHandler"], "Command shell:fs/read_file not found")
        self.assertEqual(out["opener"], "Not allowed to open url file:///etc/passwd")
        self.assertEqual(out["seen"], [1, 2, 3, "answered"])
        self.assertEqual(out["windowCalls"], [None] * 5)
        self.assertEqual(out["evaluation"], "refused")
        self.assertIn("; script-src 'self' 'sha256-", out["policy"])
        self.assertTrue(out["policy"].startswith("default-src 'self' 'unsafe-inline' 'unsafe-eval'; img-src"))
        self.assertEqual(out["startType"], "text/html")
        self.assertIn("app-loader--hidden", out["overlay"])
        self.assertTrue(out["font"].startswith("Inter"))
        window = report["window_after"]
        self.assertEqual(window["title"], "Dupliscope")
        self.assertFalse(window["decorated"])
        self.assertTrue(window["mapped"])
        self.assertTrue(os.path.getsize(screenshot) > 1000)
        self.assertEqual(run.wait(), 0)

    def test_refused_window_call(self):
        run = self.launch("refused", """
            const b = window.__DUPLISCOPE_BRIDGE__;
            const out = {};
            for (const name of ['minimize', 'close', 'toggle_maximize', 'set_title']) {
              out[name] = await b.invoke('shell:window/' + name, { value: 'x' }).then(() => 'answered', (e) => e);
            }
            // A message without this run's key is dropped unanswered.
            const forged = window.webkit.messageHandlers.dupliscope.postMessage({ key: 'guess', cmd: 'cancel_scan' });
            out.forged = await Promise.race([forged.then(() => 'answered', () => 'rejected'),
                                             new Promise((r) => setTimeout(() => r('no answer'), 300))]);
            // The navigation lock: the view stays on the page; no second view opens.
            out.popup = window.open('dupliscope://localhost/') === null;
            location.href = 'file:///etc/hostname';
            await new Promise((r) => setTimeout(r, 300));
            out.location = location.href;
            return out;""")
        report = run.report()
        for name in ("minimize", "close", "toggle_maximize", "set_title"):
            self.assertEqual(report["result"][name], f"Command shell:window/{name} not allowed by ACL")
        self.assertEqual(report["result"]["forged"], "no answer")
        self.assertTrue(report["result"]["popup"])
        self.assertEqual(report["result"]["location"], "dupliscope://localhost/index.html")
        self.assertEqual(report["window_before"], report["window_after"])
        self.assertFalse(report["window_after"]["iconified"])
        self.assertTrue(report["window_after"]["mapped"])
        self.assertIsNone(run.proc.poll(), "the window must still be open")
        self.assertEqual(self.display.windows_titled("Dupliscope"), 1)
        run.stop()
        stderr = run.stderr()
        self.assertEqual(stderr.count("dupliscope: dropped a page message without this run's key"), 1, stderr)

    def test_local_storage_survives_restart(self):
        token = f"kept-{os.getpid()}-{time.time()}"
        first = self.launch("first", f"localStorage.setItem('qh_smoke', '{token}'); {CLOSE_SOON} return true;")
        self.assertTrue(first.report()["result"])
        self.assertEqual(first.wait(), 0)
        second = self.launch("second", f"{CLOSE_SOON} return localStorage.getItem('qh_smoke');")
        self.assertEqual(second.report()["result"], token)
        self.assertEqual(second.wait(), 0)

    def test_data_folder_closed_to_others(self):
        # Under the usual umask, what the program and its web engine write for the page, the library
        # and the single-instance files included, is its user's alone once a run has stored something.
        token = f"kept-{os.getpid()}-{time.time()}"
        earlier = os.umask(0o022)
        try:
            run = self.launch("first", f"localStorage.setItem('qh_smoke', '{token}'); {CLOSE_SOON} return true;")
        finally:
            os.umask(earlier)
        self.assertTrue(run.report()["result"])
        self.assertEqual(run.wait(), 0)
        data = os.path.join(self.home, "data")
        seen = {}
        for folder, folders, files in os.walk(data):
            for name in folders + files:
                path = os.path.join(folder, name)
                seen[os.path.relpath(path, data)] = oct(os.lstat(path).st_mode & 0o7777)
        open_to_others = {path: mode for path, mode in seen.items() if int(mode, 8) & 0o077}
        self.assertEqual(open_to_others, {})
        self.assertTrue(any(path.endswith(".localstorage") for path in seen), seen)
        self.assertEqual(oct(os.stat(data).st_mode & 0o7777), "0o700")

    def test_setting_kept_when_closed_at_once(self):
        # A setting changed just before the window closes, and a start as soon as the program has
        # gone: the web engine writes local storage on its own schedule, also after the window.
        for attempt in range(3):
            token = f"kept-{attempt}-{os.getpid()}-{time.time()}"
            first = self.launch(f"set{attempt}", f"localStorage.setItem('qh_smoke', '{token}'); "
                                "window.__DUPLISCOPE_BRIDGE__.invoke('window_close'); return true;")
            self.assertEqual(first.wait(30), 0, first.stderr())
            second = self.launch(f"read{attempt}", f"{CLOSE_SOON} return localStorage.getItem('qh_smoke');")
            self.assertEqual(second.report()["result"], token, f"start {attempt + 1}")
            self.assertEqual(second.wait(), 0)

    def test_start_waits_for_an_earlier_engine(self):
        token = f"kept-{os.getpid()}-{time.time()}"
        first = self.launch("first", f"localStorage.setItem('qh_smoke', '{token}'); {CLOSE_SOON} return true;")
        self.assertTrue(first.report()["result"])
        self.assertEqual(first.wait(), 0)
        [database] = glob.glob(os.path.join(self.home, "data", "*", "webview", "data", "localstorage",
                                            "*.localstorage"))
        # The program knows the engine's network process by its name.
        engine = os.path.join(self.home, "WebKitNetworkProcess")
        os.symlink(os.path.realpath(sys.executable), engine)
        holder = subprocess.Popen([engine, "-c", HOLD_STORAGE, database], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        second = self.launch("second", f"{CLOSE_SOON} return localStorage.getItem('qh_smoke');")
        second.wait_for_stderr("waiting for the web engine of an earlier run")
        holder.stdin.close()
        self.assertEqual(holder.wait(10), 0)
        self.assertEqual(second.report()["result"], token)
        self.assertEqual(second.wait(), 0)

    def test_no_automation_without_flag(self):
        # The test-only dialog answers and automation exist only under --automation: here the
        # dialog is a real one (left open, unanswered) and the answers file stays untouched.
        answers = os.path.join(self.home, "answers.json")
        with open(answers, "w") as f:
            f.write('["/photos"]')
        run = self.launch("plain", """
            const b = window.__DUPLISCOPE_BRIDGE__;
            const dialog = b.invoke('shell:dialog/open', { options: { directory: true } });
            const answer = await Promise.race([dialog.then((v) => ({ v }), (e) => ({ e })),
                                               new Promise((r) => setTimeout(() => r('no answer'), 500))]);
            return { answer, webdriver: navigator.webdriver };""",
            extra_env={"DUPLISCOPE_TEST_DIALOG_ANSWERS": answers})
        report = run.report()
        self.assertEqual(report["result"], {"answer": "no answer", "webdriver": False})
        with open(answers) as f:
            self.assertEqual(f.read(), '["/photos"]')
        run.stop()  # the open dialog is a window of its own, which nothing here answers

    def test_second_launch(self):
        first = self.launch("first", "return 'ready';")
        self.assertEqual(first.report()["result"], "ready")
        second = self.launch("second")
        self.assertEqual(second.wait(15), 0)
        self.assertIsNone(first.proc.poll(), "the first instance must keep running")
        self.assertEqual(self.display.windows_titled("Dupliscope"), 1)

    def test_no_display(self):
        run = self.launch("headless", with_display=False)
        self.assertEqual(run.wait(15), 101)
        lines = [line for line in run.stderr().splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("display", lines[0])


def main():
    global BINARY, OUT_DIR
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    OUT_DIR = os.path.abspath(args.out)
    os.makedirs(OUT_DIR, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
