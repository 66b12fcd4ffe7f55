#!/usr/bin/env python3
"""The web interface over HTTPS, end to end: ORL from a copy of the staged folder with HttpsPort set
(the system picks both ports), its self-signed certificate made at the first start.

  --part redirect   the logged fingerprint is the served one; the key file is 0600; with HttpsOnly the
                    plain port sends pages on to HTTPS but still serves the status feed and /metrics;
                    HTTPS answers carry Strict-Transport-Security; a restart reuses the certificate.
  --part testssl    testssl.sh against the HTTPS port; fails on any finding rated HIGH or CRITICAL.

Loopback only. Exit 77 (skipped) when testssl.sh is not installed."""

import argparse
import hashlib
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import orl_trial  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message)


class HttpsOrl(orl_trial.Orl):
    """ORL with HttpsPort on (any free port), HttpsOnly as asked."""

    def __init__(self, stage, workdir, https_only, certificate=None, key=None):
        super().__init__(stage, workdir)
        with open(os.path.join(self.registry, "HKEY_LOCAL_MACHINE.reg"), "w", encoding="utf-8") as hive:
            hive.write("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n" % orl_trial.SETTINGS_KEY)
            hive.write("\"HttpsPort\"=dword:%08x\r\n" % 1)
            if certificate:
                hive.write("\"CertificateFile\"=\"%s\"\r\n\"KeyFile\"=\"%s\"\r\n" % (certificate, key))
            hive.write("\"HttpsOnly\"=dword:%08x\r\n\r\n" % (1 if https_only else 0))
        self.https_port_file = os.path.join(workdir, "https-port.txt")
        self.env["ORL_HTTPS_PORT_FILE"] = self.https_port_file
        self.https_port = None

    def start(self, timeout=120):
        if os.path.exists(self.https_port_file):
            os.remove(self.https_port_file)
        super().start(timeout)
        deadline = time.time() + 10
        while time.time() < deadline:
            self.https_port = orl_trial.read_port_file(self.https_port_file)
            if self.https_port:
                return
            time.sleep(0.05)
        fail("no HTTPS port was written: " + self.output())

    def logged_fingerprint(self):
        found = re.findall(r"SHA-256 fingerprint ([0-9A-F:]{95})", self.output())
        return found[-1] if found else ""


def served_certificate(port):
    """The DER certificate the HTTPS port presents (not verified: it is self-signed)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="localhost") as tls:
            return tls.getpeercert(binary_form=True), tls.version()


def colon_hex(digest):
    return ":".join("%02X" % b for b in digest)


def https_request(port, path, cookie=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=30, context=context)
    try:
        conn.request("GET", path)
        reply = conn.getresponse()
        body = reply.read()
        return reply.status, dict(reply.getheaders()), body
    finally:
        conn.close()


def plain_request(port, path, host=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request("GET", path, headers={"Host": host} if host else {})
        reply = conn.getresponse()
        body = reply.read()
        return reply.status, dict(reply.getheaders()), body
    finally:
        conn.close()


def part_redirect(stage, workdir):
    orl = HttpsOrl(stage, workdir, https_only=True)
    try:
        orl.start()
        der, version = served_certificate(orl.https_port)
        fingerprint = colon_hex(hashlib.sha256(der).digest())
        check(orl.logged_fingerprint() == fingerprint, "the logged fingerprint is the served certificate's")
        check(version in ("TLSv1.2", "TLSv1.3"), "TLS 1.2 or 1.3 is spoken: " + version)
        key = os.path.join(orl.database, "HttpsKey.pem")
        check(os.stat(key).st_mode & 0o777 == 0o600, "the key file is readable by the service only")

        status, headers, _ = plain_request(orl.port, "/main?x=1", host="localhost:%d" % orl.port)
        check(status == 301 and headers.get("Location") == "https://localhost:%d/main?x=1" % orl.https_port,
              "a page on the plain port is sent on to HTTPS: %d %s" % (status, headers.get("Location")))
        status, headers, _ = plain_request(orl.port, "/", host="[::1]:%d" % orl.port)
        check(status == 301 and headers.get("Location") == "https://[::1]:%d/" % orl.https_port,
              "an IPv6 host keeps its brackets: %s" % headers.get("Location"))
        status, headers, body = plain_request(orl.port, "/getserverstatus")
        check(status == 200 and "Location" not in headers, "the status feed stays on the plain port")
        status, headers, _ = plain_request(orl.port, "/metrics")
        check(status not in (301, 308), "/metrics stays on the plain port (%d)" % status)

        status, headers, _ = https_request(orl.https_port, "/main")
        check(status == 200, "the main page is served over HTTPS")
        check(headers.get("Strict-Transport-Security") == "max-age=31536000", "HTTPS answers carry HSTS")
        status, headers, _ = https_request(orl.https_port, "/getserverstatus")
        check(status == 200 and "Strict-Transport-Security" in headers, "the feed over HTTPS carries HSTS too")

        check(orl.stop() == 0, "ORL stops cleanly")
        orl.start()
        der2, _ = served_certificate(orl.https_port)
        check(der2 == der, "a restart reuses the certificate")
    finally:
        orl.stop()


def make_ca_signed_certificate(workdir):
    """A test CA and a server certificate it signed for 127.0.0.1 (one year, P-256, a CRL address as a
    public CA's certificate has one): what an operator names in CertificateFile and KeyFile. Returns
    (ca, certificate, key)."""
    ca_key, ca = os.path.join(workdir, "ca.key"), os.path.join(workdir, "ca.pem")
    key, csr, cert = (os.path.join(workdir, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(workdir, "server.ext")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-days", "30", "-subj", "/O=Orbeline test/CN=Orbeline test CA", "-keyout", ca_key, "-out", ca,
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   **quiet)
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", csr], **quiet)
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\ncrlDistributionPoints=URI:http://127.0.0.1/orl-test.crl\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "365", "-sha256", "-extfile", ext, "-out", cert], **quiet)
    os.chmod(key, 0o600)
    return ca, cert, key


def part_testssl(stage, workdir):
    testssl = shutil.which("testssl") or shutil.which("testssl.sh")
    if not testssl:
        print("SKIP: testssl.sh is not installed (scripts/deps.sh)")
        sys.exit(77)
    # The server's TLS is judged with a certificate from a CA the scan is told to trust: a self-signed
    # one is rated CRITICAL for its chain by nature (see the report of the redirect part for that one).
    ca, certificate, key = make_ca_signed_certificate(workdir)
    orl = HttpsOrl(stage, workdir, https_only=False, certificate=certificate, key=key)
    try:
        orl.start()
        report = os.path.join(workdir, "testssl.json")
        started = time.time()
        # Only the loopback port: no DNS, no other host; checks that finish in about a minute.
        command = [testssl, "--quiet", "--warnings", "batch", "--color", "0", "--nodns", "none", "--add-ca", ca,
                   "--protocols", "--server-defaults", "--server-preference", "--std", "--vulnerable", "--fast",
                   "--sneaky", "--jsonfile", report, "127.0.0.1:%d" % orl.https_port]
        # Probes that stop half-way get no answer until the head's deadline (5 s) closes the connection:
        # the scan waits at most 2 s for each.
        env = dict(os.environ, MAX_WAITSOCK="2")
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=1200,
                             cwd=workdir, text=True, errors="replace", env=env)
        took = time.time() - started
        print(run.stdout[-6000:])
        print("testssl.sh took %.0f s, exit %d" % (took, run.returncode))
        if not os.path.exists(report):
            fail("testssl.sh wrote no report")
        with open(report, encoding="utf-8") as f:
            findings = json.load(f)
        counts = {}
        bad = []
        for finding in findings:
            severity = finding.get("severity", "")
            counts[severity] = counts.get(severity, 0) + 1
            if severity in ("HIGH", "CRITICAL"):
                bad.append("%s %s: %s" % (severity, finding.get("id"), finding.get("finding")))
        print("severities: " + ", ".join("%s %d" % kv for kv in sorted(counts.items())))
        for line in bad:
            print("  " + line)
        check(not bad, "no finding rated HIGH or CRITICAL")
    finally:
        orl.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--part", choices=["redirect", "testssl"], required=True)
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="orl-https-")
    try:
        {"redirect": part_redirect, "testssl": part_testssl}[args.part](args.stage, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
