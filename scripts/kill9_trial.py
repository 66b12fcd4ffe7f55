"""Crash safety trial: ORL with 200 TCP tests at short intervals against loopback servers while a client
changes tests through the test editor; ORL is killed with SIGKILL at random moments. After every kill
each table file passes PRAGMA integrity_check (on a copy), ORL starts again, and every change whose
request was answered is still stored. Run through scripts/kill9_trial.sh."""

import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import orl_trial  # noqa: E402

TESTS = 200
INTERVAL_SECONDS = 5


class Client(threading.Thread):
    """Changes tests one at a time while `running` is set; records what was answered."""

    def __init__(self, orl, ports, guids):
        super().__init__(daemon=True)
        self.orl, self.ports = orl, ports
        self.answered = {g: n for g, n in guids.items()}  # GUID -> last answered name
        self.in_flight = {}  # GUID -> name sent when ORL was killed (stored or not)
        self.running = threading.Event()
        self.idle = threading.Event()
        self.done = False
        self.changes = 0
        self.unanswered = 0
        self.errors = []
        self.serial = 0

    def run(self):
        rnd = random.Random(12)
        while not self.done:
            if not self.running.is_set():
                self.idle.set()
                time.sleep(0.02)
                continue
            self.idle.clear()
            self.serial += 1
            create = rnd.random() < 0.1
            guid = "" if create else rnd.choice(sorted(self.answered))
            name = "Trial %d" % self.serial
            try:
                stored = self.orl.save_test(guid, name, rnd.choice(self.ports), INTERVAL_SECONDS)
                self.answered[stored] = name
                self.in_flight.pop(stored, None)
                self.changes += 1
            except RuntimeError as e:
                if self.running.is_set():
                    self.errors.append(str(e))
            except OSError:
                # No answer: ORL was killed while the request ran; the change may or may not be kept.
                self.unanswered += 1
                if guid:
                    self.in_flight[guid] = name
                while self.running.is_set():
                    time.sleep(0.02)


def main():
    kills = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    stage = sys.argv[2]
    rnd = random.Random()
    workdir = tempfile.mkdtemp(prefix="orl-kill9-")
    listeners = orl_trial.Listeners(4)
    orl = orl_trial.Orl(stage, workdir)
    failures = []
    client = None
    started = time.time()
    try:
        orl.start()
        guids = {}
        for i in range(TESTS):
            name = "Trial test %d" % i
            guids[orl.save_test("", name, listeners.ports[i % len(listeners.ports)], INTERVAL_SECONDS)] = name
        print("kill9: %d tests created, every %d s" % (len(guids), INTERVAL_SECONDS), flush=True)
        client = Client(orl, listeners.ports, guids)
        client.start()
        for k in range(1, kills + 1):
            client.running.set()
            time.sleep(rnd.uniform(0.3, 4.0))
            orl.kill9()
            client.running.clear()
            client.idle.wait(60)
            copy = os.path.join(workdir, "copy-%d" % k)
            tables = orl_trial.copy_tables(orl.database, copy)
            for table in tables:
                result = orl_trial.integrity(table)
                if result != "ok":
                    failures.append("kill %d: %s: %s" % (k, os.path.basename(table), result))
            stored = orl_trial.tests_in(copy)
            lost = []
            for guid, name in client.answered.items():
                have = stored.get(guid.upper(), (None, 0))[0]
                if have != name and have != client.in_flight.get(guid):
                    lost.append("%s answered %r, stored %r" % (guid, name, have))
            for guid, name in client.in_flight.items():
                if stored.get(guid.upper(), (None, 0))[0] == name:
                    client.answered[guid] = name  # the cut-off change was kept: later checks expect it
            if lost:
                failures.append("kill %d: %d answered changes lost: %s" % (k, len(lost), "; ".join(lost[:5])))
            shutil.rmtree(copy, ignore_errors=True)
            try:
                orl.start()
            except RuntimeError as e:
                failures.append("kill %d: ORL did not start again: %s" % (k, e))
                break
            client.in_flight.clear()
            print("kill9: kill %d of %d: %d changes answered so far, %d table files checked, %d failures"
                  % (k, kills, client.changes, len(tables), len(failures)), flush=True)
        if client.errors:
            failures.append("refused saves: " + "; ".join(client.errors[:5]))
    except Exception as e:  # noqa: BLE001 - any failure of the trial is its result
        failures.append("trial stopped: %s" % e)
    finally:
        if client:
            client.done = True
        orl.stop()
        listeners.close()
    print("kill9: %d kills in %.0f s, %d changes answered, %d requests cut off by a kill, %d tests"
          % (kills, time.time() - started, client.changes if client else 0,
             client.unanswered if client else 0, len(client.answered) if client else 0))
    if failures:
        for f in failures:
            print("  " + f)
        print("kill9_trial: FAIL (%d problems; files in %s)" % (len(failures), workdir))
        return 1
    shutil.rmtree(workdir, ignore_errors=True)
    print("kill9_trial: PASS (%d kills, every table file intact, no answered change lost)" % kills)
    return 0


if __name__ == "__main__":
    sys.exit(main())
