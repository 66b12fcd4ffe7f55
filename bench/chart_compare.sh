#!/usr/bin/env bash
# The large detail chart (3 days of minute values, 4,320 points) drawn by orl_chart_bench from its
# database file, beside `rrdtool graph` drawing the same values at the same size, in one run:
#   bash bench/chart_compare.sh [BUILD_DIR]
# Installs rrdtool when it is missing (Debian package). Prints both times per image and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v rrdtool >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq --no-install-recommends rrdtool >/dev/null || {
    apt-get update -qq && apt-get install -y -qq --no-install-recommends rrdtool >/dev/null
  }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ORL_CHART_BENCH_DIR="$work/orl" "$build/bench/orl_chart_bench" \
  --benchmark_filter='DetailChart|DailyAvailability' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$work/orl.json" >/dev/null
python3 - "$work" <<'PY'
import json, os, sqlite3, subprocess, sys, time

work = sys.argv[1]
db = sqlite3.connect(os.path.join(work, "orl", "database", "TEST_DATA.FF2"))
rows = db.execute("SELECT DATA_TIMESTAMP, VALUE FROM TEST_DATA ORDER BY DATA_TIMESTAMP").fetchall()
unix = lambda dt: int(round((dt - 25569.0) * 86400))  # date-time days to seconds (the offset does not matter here)
points = [(unix(t), v) for t, v in rows]
rrd = os.path.join(work, "detail.rrd")
start, end = points[0][0] - 60, points[-1][0]
subprocess.run(["rrdtool", "create", rrd, "--start", str(start), "--step", "60",
                "DS:value:GAUGE:120:U:U", "RRA:AVERAGE:0.5:1:%d" % (len(points) + 10)], check=True)
for i in range(0, len(points), 500):
    subprocess.run(["rrdtool", "update", rrd] + ["%d:%f" % p for p in points[i:i + 500]], check=True)

# rrdtool's pipe mode: one process, one graph per command, so process start-up is not counted.
graph = ("graph %s/detail.png --imgformat PNG --width 800 --height 600 --full-size-mode --start %d --end %d "
         "--title Recent_Test_Detail --vertical-label Time_To_Contact_(ms) "
         "DEF:v=%s:value:AVERAGE AREA:v#1f5a9638 LINE2:v#1f5a96\n") % (work, start, end, rrd)
proc = subprocess.Popen(["rrdtool", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
def run_once():
    proc.stdin.write(graph)
    proc.stdin.flush()
    while True:
        line = proc.stdout.readline()
        if not line:
            raise SystemExit("rrdtool ended")
        if line.startswith("OK"):
            return
        if line.startswith("ERROR"):
            raise SystemExit(line.strip())
for _ in range(5):
    run_once()
runs = 200
begin_cpu = os.times()
begin = time.perf_counter()
for _ in range(runs):
    run_once()
wall = (time.perf_counter() - begin) / runs * 1000
proc.stdin.close()
proc.wait()
# The pipe process's CPU time is known once it has ended: its five warm-up graphs count too.
cpu = (os.times().children_user + os.times().children_system
       - begin_cpu.children_user - begin_cpu.children_system) / (runs + 5) * 1000

report = json.load(open(os.path.join(work, "orl.json")))
def median(name, field):
    for b in report["benchmarks"]:
        if b["name"] == name + "_median":
            return b[field] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
    raise SystemExit("no figure for " + name)
detail_wall = median("BM_DetailChartLarge3DaysOfMinutes", "real_time")
detail_cpu = median("BM_DetailChartLarge3DaysOfMinutes", "cpu_time")
daily_wall = median("BM_DailyAvailabilityLarge3Days", "real_time")
daily_cpu = median("BM_DailyAvailabilityLarge3Days", "cpu_time")
print("points: %d" % len(points))
print("ORL detail chart, 800x600 JPEG:        %7.2f ms wall  %7.2f ms cpu" % (detail_wall, detail_cpu))
print("ORL daily availability, 800x600 JPEG:  %7.2f ms wall  %7.2f ms cpu" % (daily_wall, daily_cpu))
print("rrdtool graph, same values, 800x600 PNG: %5.2f ms wall  %7.2f ms cpu " % (wall, cpu))
print("ratio ORL detail / rrdtool: %.2f wall, %.2f cpu" % (detail_wall / wall, detail_cpu / cpu))
PY
