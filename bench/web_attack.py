#!/usr/bin/env python3
"""Hostile load against the web interface on loopback (run by bench/web_attack.sh).

  web_attack.py slow  PORT [SECONDS] [SLOW_CONNECTIONS]
      SLOW_CONNECTIONS (default 500) from 127.0.0.2: four in five send a request line and then one
      header line every 20 s, one in five connects and sends nothing; each is opened again a second after
      the server closed or refused it. Meanwhile four clients on 127.0.0.1 fetch /getserverstatus one after the
      other on new connections. Prints the latency percentiles of those requests and how many failed.
  web_attack.py burst PORT [CONNECTIONS] [ADDRESSES]
      CONNECTIONS (default 2000) connections opened at once, spread over ADDRESSES (default 1)
      loopback addresses from 127.0.0.1 on, each sending one request for /getserverstatus as soon
      as it is connected and waiting for the answer. Prints how many got
      a page, a 503, another status or no answer at all.
"""
import asyncio
import selectors
import socket
import subprocess
import sys
import time

REQUEST = b"GET /getserverstatus HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


async def read_status(reader, limit):
    data = await asyncio.wait_for(reader.read(), timeout=limit)
    if not data.startswith(b"HTTP/1."):
        return None
    return int(data[9:12])


async def slow_client(port, index, stop):
    half_open = index % 5 == 0
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=("127.0.0.2", 0))
        except OSError:
            await asyncio.sleep(0.5)
            continue
        try:
            if not half_open:
                writer.write(b"GET /main HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                await writer.drain()
            line = 0
            while not stop.is_set():
                try:
                    data = await asyncio.wait_for(reader.read(4096), timeout=20)
                    if not data:
                        await asyncio.sleep(1)  # closed or refused by the server: another one in a second
                        break
                    continue
                except asyncio.TimeoutError:
                    pass
                if not half_open:
                    writer.write(b"X-Slow-%d: 1\r\n" % line)
                    line += 1
                    await writer.drain()
        except (OSError, asyncio.TimeoutError):
            pass
        finally:
            writer.close()


async def normal_client(port, stop, latencies, failures):
    while not stop.is_set():
        start = time.monotonic()
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), timeout=30)
            writer.write(REQUEST)
            status = await read_status(reader, 30)
            writer.close()
            if status == 200:
                latencies.append(time.monotonic() - start)
            else:
                failures.append(status)
        except (OSError, asyncio.TimeoutError) as e:
            failures.append(type(e).__name__)


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


async def attack(port, seconds, count):
    stop = asyncio.Event()
    attackers = [asyncio.create_task(slow_client(port, i, stop)) for i in range(count)]
    await asyncio.sleep(seconds)
    stop.set()
    for t in attackers:
        t.cancel()
    await asyncio.gather(*attackers, return_exceptions=True)


async def measure(port, seconds):
    stop = asyncio.Event()
    latencies, failures = [], []
    normals = [asyncio.create_task(normal_client(port, stop, latencies, failures)) for _ in range(4)]
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*normals, return_exceptions=True)
    return latencies, failures


def slow(port, seconds, count):
    # The attack runs in a process of its own, so the measuring clients do not wait for its loop.
    attacker = subprocess.Popen([sys.executable, __file__, "attack", str(port), str(seconds + 10), str(count)])
    time.sleep(5)  # let the slow connections take their places first
    latencies, failures = asyncio.run(measure(port, seconds))
    attacker.terminate()
    attacker.wait()
    ms = [x * 1000 for x in latencies]
    print("slow: %d slow connections from 127.0.0.2 for %d s; requests from 127.0.0.1: %d answered, %d failed"
          % (count, seconds, len(ms), len(failures)))
    print("slow: latency ms p50 %.1f p90 %.1f p99 %.1f max %.1f" %
          (percentile(ms, 50), percentile(ms, 90), percentile(ms, 99), max(ms) if ms else float("nan")))
    if failures:
        print("slow: failures:", sorted(set(map(str, failures))))
    return 0 if ms and percentile(ms, 99) < 1000 and not failures else 1


def burst(port, count, addresses):
    # Plain non-blocking sockets: every connection sends its request the moment it is connected, and
    # all of them are open together until answered.
    sel = selectors.DefaultSelector()
    results = []
    start = time.monotonic()
    for i in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.%d" % (1 + i % addresses), 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        sel.register(s, selectors.EVENT_WRITE, [b""])
    deadline = time.monotonic() + 120
    while sel.get_map() and time.monotonic() < deadline:
        for key, events in sel.select(timeout=1):
            s, got = key.fileobj, key.data
            if events & selectors.EVENT_WRITE:
                try:
                    s.send(REQUEST)
                    sel.modify(s, selectors.EVENT_READ, got)
                except OSError as e:
                    results.append("no answer (%s)" % type(e).__name__)
                    sel.unregister(s)
                    s.close()
                continue
            try:
                data = s.recv(65536)
            except OSError as e:
                data = None
                error = type(e).__name__
            if data:
                got[0] += data
                continue
            answer = got[0]
            results.append(int(answer[9:12]) if answer.startswith(b"HTTP/1.") else
                           "no answer" if data is not None else "no answer (%s)" % error)
            sel.unregister(s)
            s.close()
    for key in list(sel.get_map().values()):
        results.append("no answer (time-out)")
        key.fileobj.close()
    took = time.monotonic() - start
    pages = results.count(200)
    busy = results.count(503)
    other = [r for r in results if r not in (200, 503)]
    print("burst: %d concurrent connections from %d address(es): %d pages, %d answered 503, %d other or "
          "unanswered, in %.1f s" % (count, addresses, pages, busy, len(other), took))
    if other:
        print("burst: other:", sorted(set(map(str, other)))[:10])
    return 0 if not other else 1


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode in ("slow", "attack"):
        seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 500
        if mode == "attack":
            return asyncio.run(attack(port, seconds, count))
        return slow(port, seconds, count)
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    addresses = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    return burst(port, count, addresses)


if __name__ == "__main__":
    sys.exit(main())
