"""Soak: ORL with 300 TCP tests every 15 s against loopback servers and a steady web load (status feed,
main page, test editor views and saves) for a given time. Reports the resident memory after the warm-up
and at the end (pass: growth within 2 MB on a build without sanitizers), any sanitizer report of ORL
(a report fails), and the due runs missed with the run rate reached. Run through scripts/soak.sh."""

import os
import random
import re
import shutil
import sqlite3
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orl_trial  # noqa: E402

TESTS = 300
INTERVAL_SECONDS = 15
RSS_DRIFT_KIB = 2048
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak|Thread|Memory)Sanitizer|runtime error:|WARNING: ThreadSanitizer")


def total_tests(database):
    """{GUID: TOTAL_TESTS} read from the live table file on a read-only connection."""
    conn = sqlite3.connect("file:%s?mode=ro" % os.path.join(database, "TEST.FF2"), uri=True, timeout=60)
    try:
        return {g.upper(): t for g, t in conn.execute("SELECT GUID, TOTAL_TESTS FROM TEST WHERE COMM_TYPE = ?",
                                                       (orl_trial.TCP_KIND,))}
    finally:
        conn.close()


class WebLoad(threading.Thread):
    """About five requests a second: the feed, the main page, an editor view, now and then a save."""

    def __init__(self, orl, guids, ports):
        super().__init__(daemon=True)
        self.orl, self.guids, self.ports = orl, sorted(guids), ports
        self.done = False
        self.requests = 0
        self.failed = []

    def run(self):
        rnd = random.Random(7)
        n = 0
        while not self.done:
            n += 1
            guid = rnd.choice(self.guids)
            try:
                if n % 25 == 0:
                    self.orl.save_test(guid, "Soak test %d" % n, rnd.choice(self.ports), INTERVAL_SECONDS)
                else:
                    path = ["/getserverstatus", "/main", "/connection?GUID=" + guid, "/getserverstatus"][n % 4]
                    status, _, _ = self.orl.request("GET", path)
                    if status != 200:
                        self.failed.append("%s answered %d" % (path, status))
                self.requests += 1
            except Exception as e:  # noqa: BLE001 - every failed request is reported
                self.failed.append(str(e))
            time.sleep(0.2)


def main():
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 else 3600
    stage = sys.argv[2]
    sanitized = len(sys.argv) > 3 and sys.argv[3] == "sanitized"
    warmup = min(300, max(60, seconds // 5))
    workdir = tempfile.mkdtemp(prefix="orl-soak-")
    listeners = orl_trial.Listeners(8)
    orl = orl_trial.Orl(stage, workdir)
    failures = []
    load = None
    report = {}
    try:
        orl.start()
        guids = [orl.save_test("", "Soak test %d" % i, listeners.ports[i % len(listeners.ports)], INTERVAL_SECONDS)
                 for i in range(TESTS)]
        load = WebLoad(orl, guids, listeners.ports)
        load.start()
        begin = time.time()
        time.sleep(warmup)
        rss_start = orl.rss_kib()
        runs_start = total_tests(orl.database)
        window_start = time.time()
        print("soak: %d tests every %d s; after %d s of warm-up RSS %d KiB" % (TESTS, INTERVAL_SECONDS, warmup,
                                                                             rss_start), flush=True)
        samples = []
        while time.time() - begin < seconds:
            time.sleep(min(60, max(1, seconds - (time.time() - begin))))
            if orl.proc.poll() is not None:
                raise RuntimeError("ORL ended (%d): %s" % (orl.proc.returncode, orl.output()[-2000:]))
            samples.append(orl.rss_kib())
            print("soak: %4.0f s RSS %d KiB, %d web requests, %d connections to the test servers"
                  % (time.time() - begin, samples[-1], load.requests, listeners.accepted), flush=True)
        rss_end = orl.rss_kib()
        runs_end = total_tests(orl.database)
        window = time.time() - window_start
        # A test due every 15 s runs at least this often in the window; one run of slack for the one
        # that was due while the counters were read.
        expected = int(window // INTERVAL_SECONDS) - 1
        missed = sum(max(0, expected - (runs_end.get(g, 0) - runs_start.get(g, 0))) for g in runs_start)
        report = {"rss_start": rss_start, "rss_end": rss_end, "missed": missed, "expected": expected * len(runs_start),
                  "window": window, "requests": load.requests}
        drift = rss_end - rss_start
        print("soak: RSS after warm-up %d KiB, at the end %d KiB, drift %+d KiB; due runs missed %d of %d in %.0f s; "
              "%d web requests" % (rss_start, rss_end, drift, missed, expected * len(runs_start), window,
                                   load.requests), flush=True)
        if not sanitized and drift > RSS_DRIFT_KIB:
            failures.append("RSS grew by %d KiB (more than %d)" % (drift, RSS_DRIFT_KIB))
        # Missed runs are reported, not judged: workers hand every store to the one main thread, whose
        # pace bounds the runs per second; the rate shows where that bound lay on this machine.
        print("soak: %.1f runs/s completed, %.1f due" % (sum(max(0, runs_end.get(g, 0) - runs_start.get(g, 0))
                                                           for g in runs_start) / window,
                                                       len(runs_start) / INTERVAL_SECONDS), flush=True)
        if load.failed:
            failures.append("%d web requests failed: %s" % (len(load.failed), "; ".join(load.failed[:5])))
    except Exception as e:  # noqa: BLE001 - any failure of the soak is its result
        failures.append("soak stopped: %s" % e)
    finally:
        if load:
            load.done = True
            load.join(60)
        code = orl.stop(timeout=60)
        listeners.close()
    output = orl.output()
    reports = [line for line in output.splitlines() if SANITIZER_REPORT.search(line)]
    if reports:
        failures.append("sanitizer report: " + "; ".join(reports[:5]))
    if code not in (0, None):
        failures.append("ORL exited with %s at stop: %s" % (code, output[-1000:]))
    if failures:
        for f in failures:
            print("  " + f)
        print("soak: FAIL (%d problems; ORL's output in %s)" % (len(failures), workdir))
        return 1
    shutil.rmtree(workdir, ignore_errors=True)
    print("soak: PASS (%d s, RSS drift %+d KiB%s, no sanitizer report, %d of %d due runs missed)"
          % (seconds, report["rss_end"] - report["rss_start"], " (sanitized build, not judged)" if sanitized else "",
             report["missed"], report["expected"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
