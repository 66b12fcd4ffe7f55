#!/usr/bin/env python3
"""The running service under load, measured from outside the process, beside the monitoring plugins.

Scenarios (all on loopback, in a temporary copy of the staged program folder; tests are written
straight into the table file TEST.FF2 before the service starts):
  cpu         CPU per run of a TCP test and of an HTTP test inside the running service (N tests at a
              1 s interval against a loopback server; the service's CPU from /proc/PID/stat divided by
              the runs it stored), beside check_tcp / check_http run as processes against the same
              server (their CPU from the children's rusage divided by the runs).
  throughput  1,000 TCP tests at a 1 s interval for a minute, and 10,000 tests at 60 s: share of the
              due runs executed, CPU, worker count and the skipped due runs the service reports.
  memory      1,000 tests loaded: private memory (the anonymous pages of smaps_rollup) with
              monitoring off, and with the tests on after each has run once (the worker pool exists).

  python3 bench/service_load.py --stage build/orbeline [--plugins /usr/lib/nagios/plugins] [scenario...]
bench/service_load.sh installs the plugins, builds and runs every scenario.
"""
import argparse
import datetime
import http.server
import os
import re
import resource
import shutil
import signal
import socket
import socketserver
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from orl_trial import read_port_file  # noqa: E402  (the trial scripts' reading of ORL_PORT_FILE)

CLK_TCK = os.sysconf("SC_CLK_TCK")
KIND_HTTP = 4
KIND_TCP = 12
SETTINGS_KEY = r"HKEY_LOCAL_MACHINE\Software\YAR Software, Inc.\Orbeline\Settings"


def local_datetime_now():
    """The service's date-time: days since 1899-12-30 in local time."""
    delta = datetime.datetime.now() - datetime.datetime(1899, 12, 30)
    return delta.total_seconds() / 86400.0


class TcpAcceptServer:
    """Accepts connections on loopback and closes them at once (what a TCP test needs)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4096)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.close()

    def close(self):
        self.sock.close()


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<html><body>ok</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    do_HEAD = do_GET

    def log_message(self, *args):
        pass


class HttpServer:
    def __init__(self):
        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Service:
    """ORL in a temporary copy of the staged program folder."""

    def __init__(self, stage, monitoring=True):
        self.dir = tempfile.mkdtemp(prefix="orl-load-")
        shutil.copy2(os.path.join(stage, "ORL"), self.dir)
        shutil.copytree(os.path.join(stage, "vtpages"), os.path.join(self.dir, "vtpages"))
        shutil.copytree(os.path.join(stage, "database"), os.path.join(self.dir, "database"))
        os.makedirs(os.path.join(self.dir, "registry"), exist_ok=True)
        # The system picks the web port at each start (ORL_HTTP_PORT=0); ORL writes it to port_file.
        self.port = None
        self.port_file = os.path.join(self.dir, "port.txt")
        self.monitoring = monitoring
        self.proc = None
        self.started_in = None
        self._write_hive()
        # The first start creates the table TEST; the tests are written into it afterwards.
        self.start()
        self.stop()

    def _write_hive(self):
        with open(os.path.join(self.dir, "registry", "HKEY_LOCAL_MACHINE.reg"), "w") as f:
            f.write("Windows Registry Editor Version 5.00\n\n[%s]\n" % SETTINGS_KEY)
            f.write('"ServiceStatus"=dword:%08x\n' % (1 if self.monitoring else 0))

    def test_file(self):
        return os.path.join(self.dir, "database", "TEST.FF2")

    def add_tests(self, count, kind, port, interval_seconds, stagger=False):
        """count active tests of kind against 127.0.0.1:port; stagger spreads their grid over the interval."""
        now = local_datetime_now()
        db = sqlite3.connect(self.test_file())
        rows = []
        for i in range(count):
            started = now - (i % interval_seconds) / 86400.0 if stagger else 0.0
            rows.append(("{%s}" % str(uuid.uuid4()).upper(), "load %d" % i, "127.0.0.1", port, kind,
                         interval_seconds, started))
        db.executemany(
            "INSERT INTO TEST (GUID, NAME, ADDRESS, PORT, COMM_TYPE, ACTIVE, INTERVAL, INTERVAL_SECONDS, FAILCON, "
            "MONITORING_STARTED) VALUES (?, ?, ?, ?, ?, 1, 0, ?, 0, ?)", rows)
        db.commit()
        db.close()

    def start(self):
        err = open(os.path.join(self.dir, "stderr.txt"), "w")
        began = time.monotonic()
        if os.path.exists(self.port_file):
            os.remove(self.port_file)
        self.port = None
        env = dict(os.environ, ORL_PORT_FILE=self.port_file, ORL_HTTP_PORT="0")
        self.proc = subprocess.Popen([os.path.join(self.dir, "ORL"), "SILENT"], stdout=subprocess.DEVNULL,
                                     stderr=err, cwd=self.dir, env=env)
        while time.monotonic() - began < 300:
            if self.proc.poll() is not None:
                raise RuntimeError("ORL ended: " + open(os.path.join(self.dir, "stderr.txt")).read())
            if self.port is None:
                self.port = read_port_file(self.port_file)
                if self.port is None:
                    time.sleep(0.02)
                    continue
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    self.started_in = time.monotonic() - began
                    return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("ORL did not open its web port")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            began = time.monotonic()
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=60)
            self.stopped_in = time.monotonic() - began
        self.proc = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK  # utime, stime

    def private_kib(self):
        """Private memory that is not shared library code: the anonymous pages (heap, thread stacks,
        the libraries' relocated and written data). Private_Clean/Private_Dirty would also count the
        code pages of every library that no other process happens to map at the moment (and the
        freshly copied, still dirty program file), which says more about the machine than about ORL."""
        with open("/proc/%d/smaps_rollup" % self.proc.pid) as f:
            for line in f:
                if line.startswith("Anonymous:"):
                    return int(line.split()[1])
        return 0

    def runs(self):
        """Runs stored so far: the sum of TOTAL_TESTS over all tests (each run stores its test's row)."""
        db = sqlite3.connect("file:%s?mode=ro" % self.test_file(), uri=True, timeout=30)
        try:
            return db.execute("SELECT coalesce(sum(TOTAL_TESTS), 0) FROM TEST").fetchone()[0]
        finally:
            db.close()

    def thread_info(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/threadinfo" % self.port, timeout=30) as r:
            text = r.read().decode("utf-8", "replace")

        def number(label):
            m = re.search(re.escape(label) + r"\s*(\d+)", text)
            return int(m.group(1)) if m else -1

        return {
            "workers": number("Thread count:"),
            "skipped": number("Due runs skipped (no free worker) since start:"),
            "skipped_minute": number("Due runs skipped in the last minute:"),
        }


def measure_service(svc, warmup, window):
    time.sleep(warmup)
    cpu0, runs0, t0 = svc.cpu_seconds(), svc.runs(), time.monotonic()
    time.sleep(window)
    cpu1, runs1, t1 = svc.cpu_seconds(), svc.runs(), time.monotonic()
    return cpu1 - cpu0, runs1 - runs0, t1 - t0


def plugin_cpu_per_run(argv, count):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    failures = 0
    for _ in range(count):
        if subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            failures += 1
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu / count, failures


def scenario_cpu(args):
    print("== CPU per run: %d tests at a 1 s interval inside ORL, %d s measured; plugins run %d times each"
          % (args.tests, args.window, args.plugin_runs))
    print("%-6s %22s %22s %8s" % ("kind", "ORL ms CPU per run", "plugin ms CPU per run", "ratio"))
    tcp, web = TcpAcceptServer(), HttpServer()
    try:
        for name, kind, port, plugin in (("TCP", KIND_TCP, tcp.port, ["check_tcp", "-H", "127.0.0.1", "-p"]),
                                          ("HTTP", KIND_HTTP, web.port,
                                           ["check_http", "-I", "127.0.0.1", "-u", "/", "-p"])):
            svc = Service(args.stage)
            try:
                svc.add_tests(args.tests, kind, port, 1)
                svc.start()
                cpu, runs, _ = measure_service(svc, 5, args.window)
            finally:
                svc.remove()
            per_run = cpu * 1000.0 / runs if runs else float("nan")
            argv = [os.path.join(args.plugins, plugin[0])] + plugin[1:] + [str(port)]
            plugin_per_run, failures = plugin_cpu_per_run(argv, args.plugin_runs)
            print("%-6s %14.3f (%5d runs) %22.3f %8.1f%s" % (name, per_run, runs, plugin_per_run * 1000.0,
                                                             plugin_per_run * 1000.0 / per_run if runs else 0,
                                                             "  (%d plugin runs failed)" % failures if failures else ""))
    finally:
        tcp.close()
        web.close()


def scenario_throughput(args):
    tcp = TcpAcceptServer()
    try:
        for count, interval, stagger in ((1000, 1, False), (10000, 60, True)):
            window = 60
            svc = Service(args.stage)
            try:
                svc.add_tests(count, KIND_TCP, tcp.port, interval, stagger)
                svc.start()
                warmup = 10
                cpu, runs, took = measure_service(svc, warmup, window)
                info = svc.thread_info()
                due = count * took / interval
                print("== %d TCP tests at %d s: web port after %.2f s; %d of %.0f due runs executed in %.0f s "
                      "(%.1f %%), %.0f runs/s; CPU %.0f %% of one core; %d workers; skipped due runs: %d since "
                      "start, %d in the last minute"
                      % (count, interval, svc.started_in, runs, due, took, 100.0 * runs / due, runs / took,
                         100.0 * cpu / took, info["workers"], info["skipped"], info["skipped_minute"]))
                svc.stop()
                print("   stop took %.2f s" % svc.stopped_in)
            finally:
                svc.remove()
    finally:
        tcp.close()


def scenario_memory(args):
    tcp = TcpAcceptServer()
    try:
        for monitoring in (False, True):
            svc = Service(args.stage, monitoring=monitoring)
            try:
                svc.add_tests(1000, KIND_TCP, tcp.port, 3600)
                svc.start()
                time.sleep(20)  # idle workers give their stacks back after 10 s
                info = svc.thread_info()
                kib = svc.private_kib()
                print("== 1000 tests loaded, monitoring %s: private memory %.2f MiB (%.2f MB) after 20 s (%d workers, "
                      "%d runs); a monitor with 1,000 checks: about 3.9 MB, goal <= 4.7 MB"
                      % ("on, tests at a 1 h interval" if monitoring else "off", kib / 1024.0, kib * 1024 / 1e6,
                         info["workers"], svc.runs()))
            finally:
                svc.remove()
    finally:
        tcp.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stage", default="build/orbeline", help="the staged program folder (ORL, vtpages, database)")
    parser.add_argument("--plugins", default="/usr/lib/nagios/plugins", help="folder of check_tcp and check_http")
    parser.add_argument("--tests", type=int, default=20, help="tests at 1 s in the CPU scenario")
    parser.add_argument("--window", type=int, default=30, help="seconds measured in the CPU scenario")
    parser.add_argument("--plugin-runs", type=int, default=200, help="runs of each plugin")
    parser.add_argument("scenario", nargs="*", default=["cpu", "throughput", "memory"])
    args = parser.parse_args()
    print("%d CPUs, load average %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    for name in args.scenario:
        {"cpu": scenario_cpu, "throughput": scenario_throughput, "memory": scenario_memory}[name](args)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
