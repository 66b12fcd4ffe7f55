"""'/metrics' read by real clients: a started ORL with 1,000 tests (names with quotes, backslashes, new
lines, UTF-8 and bytes that are not UTF-8, in folders with such names), its answer checked by
`promtool check metrics`, then scraped every second by a real Prometheus whose query API must return
the expected orbeline_test_up series. Loopback only; every wait is bounded.

Usage: metrics_prometheus_test.py --stage BUILD/orbeline"""

import argparse
import json
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
import orl_trial  # noqa: E402

TESTS = 1000
PASSING = 940  # TCP tests against a listener: up 1
FAILING = 40   # TCP tests against a closed port: up 0
# the rest are switched off: no up series
INTERVAL_SECONDS = 10  # a due run skipped while the pool is full at the start comes again soon
WAIT_SECONDS = 30

FOLDERS = ['Rack "7" \\ north\nwing', "Z\u00fcrich \u2713"]
ODD_NAMES = ['say "hi"', "C:\\data\\", "two\nlines", 'all \\"\n three', "Z\u00fcrich \u2713 \U0001d11e"]
NOT_UTF8 = b"caf\xe9 \xff"  # stored as it is; shown with U+FFFD for each bad byte
NOT_UTF8_SHOWN = "caf\ufffd \ufffd"


def log(text):
    print(text, flush=True)


def new_guid():
    return "{%s}" % str(uuid.uuid4()).upper()


def populate(orl, listener_port, closed_port):
    """Saves one TCP test through the editor form, stops ORL and writes TEST rows made from it; returns
    {guid: (name, expected up or None)}."""
    orl.start()
    seed = orl.save_test("", "seed", listener_port, INTERVAL_SECONDS)
    if orl.stop() != 0:
        raise RuntimeError("ORL did not stop cleanly: " + orl.output())
    expected = {}
    conn = sqlite3.connect(os.path.join(orl.database, "TEST.FF2"))
    try:
        cur = conn.execute("SELECT * FROM TEST WHERE GUID = ?", (seed,))
        columns = [d[0] for d in cur.description]
        row = dict(zip(columns, cur.fetchone()))
        conn.execute("DELETE FROM TEST")
        placeholders = ", ".join("?" for _ in columns)
        insert = "INSERT INTO TEST (%s) VALUES (%s)" % (", ".join(columns), placeholders)

        def add(**values):
            r = dict(row)
            r.update(values)
            conn.execute(insert, [r[c] for c in columns])

        folder_guids = []
        for name in FOLDERS:
            guid = new_guid()
            folder_guids.append(guid)
            add(GUID=guid, NAME=name, COMM_TYPE=-1, ACTIVE=0, PARENT_GUID="", PORT=0)
        bad_guid = None
        for i in range(TESTS):
            guid = new_guid()
            name = "%s %d" % (ODD_NAMES[i % len(ODD_NAMES)], i) if i % 7 == 0 else "test %d" % i
            if i < PASSING:
                port, active, up = listener_port, 1, "1"
            elif i < PASSING + FAILING:
                port, active, up = closed_port, 1, "0"
            else:
                port, active, up = listener_port, 0, None
            parent = folder_guids[i % 2] if i % 3 == 0 else ""
            add(GUID=guid, NAME=name, PARENT_GUID=parent, PORT=port, ACTIVE=active, LAST_TESTED=0, TOTAL_TESTS=0,
                TOTAL_SUCCESSFUL_TESTS=0, STATUS=0, PREVIOUS_STATUS=0, INTERVAL=0, INTERVAL_SECONDS=INTERVAL_SECONDS)
            folder = FOLDERS[i % 2] if parent else ""
            expected[guid] = (name, folder, up)
            if i == 1:
                bad_guid = guid
        conn.execute("UPDATE TEST SET NAME = CAST(? AS TEXT) WHERE GUID = ?", (NOT_UTF8, bad_guid))
        expected[bad_guid] = (NOT_UTF8_SHOWN,) + expected[bad_guid][1:]
        conn.commit()
    finally:
        conn.close()
    return expected


def up_lines(text):
    return [line for line in text.splitlines() if line.startswith("orbeline_test_up{")]


def wait_for_runs(orl):
    """Waits until every switched-on test has run (its up series is there); returns the answer."""
    deadline = time.time() + WAIT_SECONDS
    text = ""
    while time.time() < deadline:
        status, _, body = orl.request("GET", "/metrics")
        if status != 200:
            raise RuntimeError("/metrics answered %d" % status)
        text = body.decode("utf-8")
        if len(up_lines(text)) == PASSING + FAILING:
            return text
        time.sleep(0.25)
    service = [line for line in text.splitlines() if line.startswith(("orbeline_workers", "orbeline_main_thread",
                                                                        "orbeline_skipped", "orbeline_runs_total"))]
    raise RuntimeError("after %d s only %d of %d tests show orbeline_test_up; %s" %
                       (WAIT_SECONDS, len(up_lines(text)), PASSING + FAILING, "; ".join(service)))


def check_with_promtool(text, workdir):
    path = os.path.join(workdir, "metrics.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    with open(path, "rb") as f:
        result = subprocess.run(["promtool", "check", "metrics"], stdin=f, capture_output=True, timeout=60)
    output = (result.stdout + result.stderr).decode("utf-8", "replace").strip()
    # Errors (unparsable text, duplicate series) exit non-zero. Lint warnings (names, units, HELP) are
    # printed on stdout with exit 0; the service's families are written to have none, so any warning
    # fails as well.
    if result.returncode != 0 or output:
        raise RuntimeError("promtool check metrics (exit %d): %s" % (result.returncode, output))
    log("promtool check metrics: no errors, no lint warnings (%d bytes)" % len(text))


def free_port():
    # Prometheus has no port file: take a free port and retry with another should it be taken meanwhile.
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_prometheus(workdir, target_port):
    config = os.path.join(workdir, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: orbeline\n    metrics_path: /metrics\n"
                "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % target_port)
    for attempt in range(3):
        port = free_port()
        data = os.path.join(workdir, "prometheus-data-%d" % attempt)
        logpath = os.path.join(workdir, "prometheus-%d.log" % attempt)
        out = open(logpath, "w")
        proc = subprocess.Popen(["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + data,
                                 "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"],
                                stdout=out, stderr=subprocess.STDOUT, cwd=workdir)
        out.close()
        deadline = time.time() + 15
        while time.time() < deadline and proc.poll() is None:
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/-/ready" % port, timeout=2) as r:
                    if r.status == 200:
                        return proc, port
            except OSError:
                pass
            time.sleep(0.2)
        orl_trial.stop_process(proc)
        with open(logpath, errors="replace") as f:
            log("prometheus did not start on port %d: %s" % (port, f.read()[-2000:]))
    raise RuntimeError("prometheus did not start")


def query_until_expected(port, expected):
    """Queries orbeline_test_up until it returns exactly the expected series (bounded)."""
    wanted = {guid: (name, folder, up) for guid, (name, folder, up) in expected.items() if up is not None}
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (port, urllib.parse.urlencode({"query": "orbeline_test_up"}))
    deadline = time.time() + WAIT_SECONDS
    seen = {}
    while time.time() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=5) as r:
                answer = json.load(r)
        except OSError:
            time.sleep(0.5)
            continue
        if answer.get("status") == "success":
            seen = {s["metric"].get("guid"): (s["metric"].get("name"), s["metric"].get("folder", ""), s["value"][1])
                    for s in answer["data"]["result"]}
            if seen == wanted:
                return len(seen)
        time.sleep(0.5)
    missing = [g for g in wanted if g not in seen][:3]
    wrong = [(g, seen[g], wanted[g]) for g in wanted if g in seen and seen[g] != wanted[g]][:3]
    extra = [g for g in seen if g not in wanted][:3]
    raise RuntimeError("Prometheus has %d series, %d expected; missing %r, different %r, extra %r" %
                       (len(seen), len(wanted), missing, wrong, extra))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    args = parser.parse_args()
    started = time.time()
    workdir = tempfile.mkdtemp(prefix="orl-metrics-")
    listeners = orl_trial.Listeners(1)
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
    orl = orl_trial.Orl(args.stage, workdir)
    prometheus = None
    ok = False
    try:
        expected = populate(orl, listeners.ports[0], closed.getsockname()[1])
        orl.start()
        text = wait_for_runs(orl)
        log("ORL: %d tests run after %.1f s" % (PASSING + FAILING, time.time() - started))
        check_with_promtool(text, workdir)
        prometheus, port = start_prometheus(workdir, orl.port)
        series = query_until_expected(port, expected)
        log("Prometheus: %d orbeline_test_up series as expected, names and folders intact" % series)
        ok = True
    finally:
        orl_trial.stop_process(prometheus)
        code = orl.stop()
        listeners.close()
        closed.close()
        if ok and code != 0:
            log("ORL exited with %d: %s" % (code, orl.output()[-3000:]))
            ok = False
        if not ok:
            log("ORL output: " + orl.output()[-3000:])
        shutil.rmtree(workdir, ignore_errors=True)
    log("PASS in %.1f s" % (time.time() - started) if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
