#!/usr/bin/env python3
"""Memory of the service under a burst of large request bodies (loopback only).

    body_burst.py STAGE [CONNECTIONS] [ADDRESSES]

Starts ORL from a copy of the staged program folder with a web user name set, then sends two bursts of
CONNECTIONS (default 2000) connections at once, spread over ADDRESSES (default 50) loopback addresses
from 127.0.0.1 on, each posting a body of 1,000,000 bytes in 64 KiB pieces:
  without credentials   the service should answer 401 from the head, reading none of the bodies;
  with credentials      the bodies in flight share one budget; beyond it the answer is 503.
Prints the answers by status, the service's resident memory before, at its peak during the burst
(sampled every 50 ms) and 10 s after the burst, as one line per burst.
"""
import asyncio
import base64
import os
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import orl_trial  # noqa: E402

BODY_BYTES = 1_000_000
PIECE = b"x" * 65536


async def post(port, source, auth):
    head = ("POST /threadinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: %d\r\nConnection: close\r\n%s\r\n" % (BODY_BYTES, auth)).encode()
    try:
        reader, writer = await asyncio.wait_for(
            asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0)), timeout=30)
    except (OSError, asyncio.TimeoutError):
        return "no connection"
    try:
        writer.write(head)
        sent = 0
        try:
            while sent < BODY_BYTES:
                piece = PIECE[:min(len(PIECE), BODY_BYTES - sent)]
                writer.write(piece)
                await asyncio.wait_for(writer.drain(), timeout=30)
                sent += len(piece)
        except (OSError, asyncio.TimeoutError):
            pass  # refused from the head: the server stopped reading
        try:
            data = await asyncio.wait_for(reader.read(64), timeout=30)
        except (OSError, asyncio.TimeoutError):
            return "no answer"
        return data[9:12].decode() if data.startswith(b"HTTP/1.") else "no answer"
    finally:
        writer.close()


async def burst(port, connections, addresses, auth):
    tasks = [post(port, "127.0.0.%d" % (1 + i % addresses), auth) for i in range(connections)]
    results = await asyncio.gather(*tasks)
    counts = {}
    for r in results:
        counts[r] = counts.get(r, 0) + 1
    return counts


def measure(orl, connections, addresses, auth, what):
    before = orl.rss_kib()
    peak = [before]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peak[0] = max(peak[0], orl.rss_kib())
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    started = time.time()
    counts = asyncio.run(burst(orl.port, connections, addresses, auth))
    took = time.time() - started
    time.sleep(10)
    stop.set()
    sampler.join()
    after = orl.rss_kib()
    print("%-20s %d connections in %.1f s: answers %s; RSS %d kB before, %d kB at peak, %d kB 10 s after"
          % (what, connections, took, dict(sorted(counts.items())), before, peak[0], after), flush=True)


def main():
    stage = sys.argv[1]
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    addresses = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    with tempfile.TemporaryDirectory() as work:
        orl = orl_trial.Orl(stage, work)
        orl.start()
        try:
            status, _, body = orl.request("POST", "/savesettings", {
                "HTTP_PORT": str(orl.port), "SERVER_USERNAME": "admin", "SERVER_PASSWORD": "burst-secret"})
            if status not in (200, 302):
                raise RuntimeError("setting the user name answered %d: %s" % (status, body[:200]))
            time.sleep(2)
            measure(orl, connections, addresses, "", "without credentials")
            token = base64.b64encode(b"admin:burst-secret").decode()
            measure(orl, connections, addresses, "Authorization: Basic %s\r\n" % token, "with credentials")
        finally:
            orl.stop()


if __name__ == "__main__":
    main()
