"""Helpers of the load scripts (kill9_trial.py, soak.py): ORL started from a copy of a staged program
folder on a free loopback port, loopback TCP servers for its tests, web requests as the test editor
sends them, and checks of the table files on copies. Standard library only; loopback only."""

import glob
import http.client
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import threading
import time
import urllib.parse

SETTINGS_KEY = "HKEY_LOCAL_MACHINE\\Software\\YAR Software, Inc.\\Orbeline\\Settings"
TCP_KIND = 12  # TestKind::kTcp


def read_port_file(path):
    """The port ORL wrote to its port file (ORL_PORT_FILE), or None while there is none."""
    try:
        with open(path) as f:
            text = f.read().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() else None


def stop_process(proc, timeout=10):
    """Ends a started process that still runs: SIGTERM, then SIGKILL once timeout seconds passed."""
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Listeners:
    """TCP servers on 127.0.0.1 that accept and close every connection, counting them."""

    def __init__(self, count):
        self.socks = []
        self.accepted = 0
        self.lock = threading.Lock()
        self.stopping = False
        for _ in range(count):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", 0))
            s.listen(512)
            s.settimeout(0.5)
            self.socks.append(s)
            threading.Thread(target=self._serve, args=(s,), daemon=True).start()
        self.ports = [s.getsockname()[1] for s in self.socks]

    def _serve(self, s):
        while not self.stopping:
            try:
                conn, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.close()
            with self.lock:
                self.accepted += 1

    def close(self):
        self.stopping = True
        for s in self.socks:
            s.close()


class Orl:
    """ORL run from a copy of the staged folder `stage` below `workdir`, its hive in workdir/registry."""

    def __init__(self, stage, workdir):
        self.workdir = workdir
        self.folder = os.path.join(workdir, "program")
        shutil.copytree(stage, self.folder, symlinks=True)
        self.database = os.path.join(self.folder, "database")
        # The system picks the web port at each start (ORL_HTTP_PORT=0); ORL writes it to port_file. A
        # port chosen here beforehand could be taken meanwhile, e.g. as an outgoing connection's source.
        self.port = None
        self.port_file = os.path.join(workdir, "port.txt")
        self.registry = os.path.join(workdir, "registry")
        os.makedirs(self.registry, exist_ok=True)
        with open(os.path.join(self.registry, "HKEY_LOCAL_MACHINE.reg"), "w", encoding="utf-8") as hive:
            hive.write("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\r\n" % SETTINGS_KEY)
        self.env = dict(os.environ)
        self.env["ORL_REGISTRY_DIR"] = self.registry
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/orl-trial-bus"
        self.env["ORL_SYSTEMD_UNIT_DIR"] = os.path.join(workdir, "units")
        self.env["ORL_PORT_FILE"] = self.port_file
        self.env["ORL_HTTP_PORT"] = "0"
        self.proc = None
        self.starts = 0
        self.errpath = None

    def start(self, timeout=120):
        self.starts += 1
        self.errpath = os.path.join(self.workdir, "orl-stderr-%d.txt" % self.starts)
        err = open(self.errpath, "w")
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.port = None
        self.proc = subprocess.Popen([os.path.join(self.folder, "ORL")], env=self.env, stdout=err,
                                     stderr=subprocess.STDOUT, cwd=self.folder)
        err.close()
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("ORL ended at start (%d): %s" % (self.proc.returncode, self.output()))
            if self.port is None:
                self.port = read_port_file(self.port_file)
                if self.port is None:
                    time.sleep(0.05)
                    continue
            try:
                status, _, _ = self.request("GET", "/getserverstatus", timeout=5)
                if status == 200:
                    return
            except OSError:
                pass
            time.sleep(0.2)
        raise RuntimeError("ORL did not answer within %d s: %s" % (timeout, self.output()))

    def output(self):
        if not self.errpath or not os.path.exists(self.errpath):
            return ""
        with open(self.errpath, errors="replace") as f:
            return f.read()

    def kill9(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()

    def stop(self, timeout=30):
        """SIGTERM and wait; returns the exit code (SIGKILL after timeout)."""
        stop_process(self.proc, timeout)
        return self.proc.returncode if self.proc else 0

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def request(self, method, path, fields=None, timeout=30):
        """(status, Location header, body) of one request; redirects are not followed."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            body = urllib.parse.urlencode(fields) if fields is not None else None
            headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
            conn.request(method, path, body=body, headers=headers)
            reply = conn.getresponse()
            data = reply.read()
            return reply.status, reply.getheader("Location", ""), data
        finally:
            conn.close()

    def save_test(self, guid, name, port, seconds):
        """Saves a TCP test through the editor form (a new one when guid is empty); returns its GUID.
        Raises OSError when no answer came, RuntimeError when the answer was not the redirect of a save."""
        fields = {"GUID": guid, "NAME": name, "COMM_TYPE": str(TCP_KIND), "ADDRESS": "127.0.0.1",
                  "PORT": str(port), "INTERVAL": "0", "INTERVAL_SECONDS": str(seconds), "FAILCON": "0",
                  "SAVE_CONNECTION": "Save"}
        status, location, body = self.request("POST", "/connection", fields)
        location = urllib.parse.unquote(location)
        if status != 302 or "selecteditem={" not in location:
            raise RuntimeError("save answered %d %r: %s" % (status, location, body[:300]))
        return location[location.index("selecteditem=") + len("selecteditem="):][:38]


def copy_tables(database, into):
    """Copies every table file with its journal files (as they are after a kill) into `into`."""
    os.makedirs(into, exist_ok=True)
    for path in glob.glob(os.path.join(database, "*.FF2*")):
        shutil.copy2(path, into)
    return sorted(glob.glob(os.path.join(into, "*.FF2")))


def integrity(table_file):
    """The result of PRAGMA integrity_check on a table file (a copy: opening it replays its journal)."""
    conn = sqlite3.connect(table_file)
    try:
        rows = conn.execute("PRAGMA integrity_check").fetchall()
        return "; ".join(str(r[0]) for r in rows)
    finally:
        conn.close()


def tests_in(table_dir):
    """{GUID: (NAME, TOTAL_TESTS)} of the TEST table in the copied table files."""
    conn = sqlite3.connect(os.path.join(table_dir, "TEST.FF2"))
    try:
        return {g.upper(): (n, t) for g, n, t in conn.execute("SELECT GUID, NAME, TOTAL_TESTS FROM TEST")}
    finally:
        conn.close()
