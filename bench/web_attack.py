#!/usr/bin/env python3
"""Hostile load against the web interface on loopback (run by bench/web_attack.sh).

  web_attack.py slow  PORT [SECONDS] [SLOW_CONNECTIONS]
      SLOW_CONNECTIONS (default 500) from 127.0.0.2: four in five send a request line and then one
      header line every 20 s, one in five connects and sends nothing; each is opened again as soon as
      the server closes it. Meanwhile four clients on 127.0.0.1 fetch /getserverstatus one after the
      other on new connections. Prints the latency percentiles of those requests and how many failed.
  web_attack.py burst PORT [CONNECTIONS] [ADDRESSES]
      CONNECTIONS (default 2000) connections at once, spread over ADDRESSES (default 1) loopback
      addresses from 127.0.0.1 on, each sending one request for /getserverstatus. Prints how many got
      a page, a 503, another status or no answer at all.
"""
import asyncio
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
                        break  # closed by the server: open another one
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


async def slow(port, seconds, count):
    stop = asyncio.Event()
    attackers = [asyncio.create_task(slow_client(port, i, stop)) for i in range(count)]
    await asyncio.sleep(5)  # let them take their places first
    latencies, failures = [], []
    normals = [asyncio.create_task(normal_client(port, stop, latencies, failures)) for _ in range(4)]
    await asyncio.sleep(seconds)
    stop.set()
    await asyncio.gather(*normals, return_exceptions=True)
    for t in attackers:
        t.cancel()
    await asyncio.gather(*attackers, return_exceptions=True)
    ms = [x * 1000 for x in latencies]
    print("slow: %d slow connections from 127.0.0.2 for %d s; requests from 127.0.0.1: %d answered, %d failed"
          % (count, seconds, len(ms), len(failures)))
    print("slow: latency ms p50 %.1f p90 %.1f p99 %.1f max %.1f" %
          (percentile(ms, 50), percentile(ms, 90), percentile(ms, 99), max(ms) if ms else float("nan")))
    if failures:
        print("slow: failures:", sorted(set(map(str, failures))))
    return 0 if ms and percentile(ms, 99) < 1000 and not failures else 1


async def one_burst_request(port, source, ready, go, results):
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), timeout=60)
    except (OSError, asyncio.TimeoutError) as e:
        ready.append(1)
        results.append("connect " + type(e).__name__)
        return
    ready.append(1)
    await go.wait()
    try:
        writer.write(REQUEST)
        await writer.drain()
        status = await read_status(reader, 60)
        results.append(status if status is not None else "no answer")
    except (OSError, asyncio.TimeoutError) as e:
        results.append("no answer (%s)" % type(e).__name__)
    finally:
        writer.close()


async def burst(port, count, addresses):
    ready, results = [], []
    go = asyncio.Event()
    tasks = [asyncio.create_task(one_burst_request(port, "127.0.0.%d" % (1 + i % addresses), ready, go, results))
             for i in range(count)]
    while len(ready) < count:
        await asyncio.sleep(0.05)
    go.set()  # every connection is open: all requests go out together
    start = time.monotonic()
    await asyncio.gather(*tasks)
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
    if mode == "slow":
        seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
        count = int(sys.argv[4]) if len(sys.argv) > 4 else 500
        return asyncio.run(slow(port, seconds, count))
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    addresses = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    return asyncio.run(burst(port, count, addresses))


if __name__ == "__main__":
    sys.exit(main())
