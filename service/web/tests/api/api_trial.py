#!/usr/bin/env python3
"""The JSON API end to end: a real ORL from the staged folder on a loopback port (no user name set, so
requests from this machine need no credentials). Creates a folder, three tests and an e-mail action
through the API, runs a test against a loopback listener, changes and deletes it, and checks that
every step shows on the pages. Then every path and method the OpenAPI document lists is called and
its answer checked against the documented status and schema (python3-jsonschema, Draft 2020-12)."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import urllib.parse
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts"))
from orl_trial import Listeners, Orl  # noqa: E402

import http.client  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def call(orl, method, path, body=None, content_type="application/json", token=None):
    """(status, headers, parsed JSON or None) of one API request (with a Bearer token when given)."""
    conn = http.client.HTTPConnection("127.0.0.1", orl.port, timeout=30)
    try:
        data = None if body is None else (body if isinstance(body, (bytes, str)) else json.dumps(body))
        headers = {"Content-Type": content_type} if data is not None else {}
        if token:
            headers["Authorization"] = "Bearer " + token
        conn.request(method, path, body=data, headers=headers)
        reply = conn.getresponse()
        raw = reply.read()
        try:
            parsed = json.loads(raw) if raw else None
        except ValueError:
            parsed = raw  # the web server's own answers (413 before any route) are no JSON
        return reply.status, reply, parsed
    finally:
        conn.close()


def page(orl, path):
    status, _, body = orl.request("GET", path)
    return status, body.decode("utf-8", "replace")


def quoted(guid):
    return urllib.parse.quote(guid, safe="")


def walk_resources(orl, listener_port):
    status, _, folder = call(orl, "POST", "/api/v1/folders", {"NAME": "api folder"})
    check(status == 201, "folder created (%d)" % status)
    fguid = folder["GUID"]
    guids = []
    for name, kind in (("api first", "TCP"), ("api second", 12), ("api third", "tcp")):
        status, reply, test = call(orl, "POST", "/api/v1/tests", {
            "NAME": name, "COMM_TYPE": kind, "ADDRESS": "127.0.0.1", "PORT": listener_port,
            "INTERVAL": 0, "INTERVAL_SECONDS": 30, "PARENT_GUID": fguid})
        check(status == 201, "test %s created (%d %r)" % (name, status, test))
        check(reply.getheader("Location", "").endswith(test["GUID"]), "Location names the test")
        guids.append(test["GUID"])
    _, main = page(orl, "/main?topitem=" + quoted(fguid))
    for name in ("api folder", "api first", "api second", "api third"):
        check(name in main, "%s shows on the main page" % name)

    first = guids[0]
    status, _, action = call(orl, "POST", "/api/v1/tests/%s/actions" % quoted(first), {
        "TYPE": "send email", "USE_DEFAULT": False, "TARGET": "ops@example.com", "REPEAT_COUNT": 2})
    check(status == 201, "action created (%d %r)" % (status, action))
    _, actions = page(orl, "/actionlist?GUID=" + quoted(first))
    check("Send Email" in actions and action["GUID"] in actions, "the action shows on the action list")

    status, _, run = call(orl, "POST", "/api/v1/tests/%s/run" % quoted(first))
    check(status == 200 and run["passed"] is True and run["failConditionMet"] is False,
          "the run passed (%d %r)" % (status, run))

    status, _, changed = call(orl, "PUT", "/api/v1/tests/" + quoted(first), {"NAME": "api renamed"})
    check(status == 200 and changed["NAME"] == "api renamed", "test renamed (%d)" % status)
    _, main = page(orl, "/main?topitem=" + quoted(fguid))
    check("api renamed" in main and "api first" not in main, "the new name shows on the main page")

    status, _, bad = call(orl, "PUT", "/api/v1/tests/" + quoted(first), {"PORT": 0})
    check(status == 422 and bad.get("field") == "PORT", "refused port names the field (%d %r)" % (status, bad))
    status, _, bad = call(orl, "POST", "/api/v1/tests", b"{not json")
    check(status == 400, "broken JSON is 400 (%d)" % status)
    status, _, _ = call(orl, "POST", "/api/v1/tests", b"{" + b" " * (1024 * 1024 + 16) + b"}")
    check(status == 413, "a body over 1 MiB is 413 (%d)" % status)

    status, _, _ = call(orl, "DELETE", "/api/v1/tests/" + quoted(first))
    check(status == 204, "test deleted (%d)" % status)
    _, main = page(orl, "/main?topitem=" + quoted(fguid))
    check("api renamed" not in main, "the deleted test is gone from the main page")
    status, _, _ = call(orl, "GET", "/api/v1/tests/" + quoted(first))
    check(status == 404, "a deleted test is 404 (%d)" % status)
    return fguid, guids[1:]


def sample_body(schema_name, listener_port, folder):
    return {
        "TestInput": {"NAME": "doc test", "COMM_TYPE": 12, "ADDRESS": "127.0.0.1", "PORT": listener_port},
        "ActionInput": {"TYPE": 2, "TARGET": "http://127.0.0.1:%d/" % listener_port},
        "FolderInput": {"NAME": "doc folder"},
        "MaintenanceWindowInput": {"KIND": "oneoff", "FROM": "2030-01-01 00:00", "TO": "2030-01-01 01:00"},
    }[schema_name]


def walk_document(orl, listener_port, folder, tests):
    from jsonschema import Draft202012Validator, RefResolver

    status, _, doc = call(orl, "GET", "/api/v1/openapi.json")
    check(status == 200 and doc.get("openapi", "").startswith("3.1"), "the document is served")
    # Kept for the lint of the document (api.lint).
    with open(os.path.join(os.path.dirname(os.path.abspath(orl.workdir)), "openapi.json"), "w") as f:
        json.dump(doc, f, indent=1)
    Draft202012Validator.check_schema(doc["components"]["schemas"]["Test"])
    resolver = RefResolver.from_schema(doc)
    _, _, action = call(orl, "POST", "/api/v1/tests/%s/actions" % quoted(tests[0]),
                        sample_body("ActionInput", listener_port, folder))
    ids = {"guid": tests[0], "actionGuid": action["GUID"]}
    operations = [(path, method, op) for path, item in doc["paths"].items() for method, op in item.items()]
    # Deletions last, so every other operation still finds its records.
    operations.sort(key=lambda o: (o[1] == "delete", -len(o[0])))
    for path, method, op in operations:
        guid = folder if path.startswith("/folders/") else ids["guid"]
        # A maintenance window's path names the window its owner's POST made.
        owner = path.split("/")[1]
        second = ids.get("window " + owner, "") if "/maintenance/" in path else ids["actionGuid"]
        target = "/api/v1" + path.replace("{guid}", quoted(guid)).replace("{actionGuid}", quoted(second))
        body = None
        if "requestBody" in op:
            ref = op["requestBody"]["content"]["application/json"]["schema"]["$ref"]
            body = sample_body(ref.rsplit("/", 1)[1], listener_port, folder)
        status, reply, answer = call(orl, method.upper(), target, body)
        if path.endswith("/maintenance") and method == "post" and status == 201:
            ids["window " + owner] = answer["GUID"]
        expected = [code for code in op["responses"] if code.startswith("2")]
        check(str(status) in expected, "%s %s answers %d, documented %s (%r)" % (method, path, status, expected, answer))
        documented = op["responses"].get(str(status), {})
        schema = documented.get("content", {}).get("application/json", {}).get("schema")
        if schema is not None:
            errors = list(Draft202012Validator(schema, resolver=resolver).iter_errors(answer))
            check(not errors, "%s %s: answer fits its schema: %s" % (method, path, [e.message for e in errors[:3]]))
        elif status == 204:
            check(answer is None, "%s %s: no body with 204" % (method, path))
        # Every error answer fits the error schema too.
        status, _, answer = call(orl, method.upper(), "/api/v1" + path.replace("{guid}", quoted("{00000000-0000-0000-0000-000000000000}")).replace("{actionGuid}", "x"), body)
        if status >= 400:
            errors = list(Draft202012Validator(doc["components"]["schemas"]["Error"]).iter_errors(answer))
            check(not errors, "%s %s: error fits the error schema" % (method, path))


def token_command(orl, *words):
    """Runs "ORL TOKEN ..." on the trial's settings hive; (exit code, standard output)."""
    done = subprocess.run([os.path.join(orl.folder, "ORL"), "TOKEN", *words], env=orl.env, cwd=orl.folder,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, text=True)
    return done.returncode, done.stdout.strip()


def walk_tokens(orl):
    """Tokens made on the machine while the service runs: a read token reads and is refused on writes,
    a write token changes, a revoked token is refused everywhere."""
    code, reader = token_command(orl, "CREATE", "api trial reader", "read")
    check(code == 0 and reader, "a read token is made (%d)" % code)
    code, writer = token_command(orl, "CREATE", "api trial writer", "write")
    check(code == 0 and writer, "a write token is made (%d)" % code)
    status, _, _ = call(orl, "GET", "/api/v1/tests", token=reader)
    check(status == 200, "a read token lists the tests (%d)" % status)
    status, _, body = call(orl, "POST", "/api/v1/folders", {"NAME": "read only"}, token=reader)
    check(status == 403, "a read token is refused on a write (%d)" % status)
    status, _, folder = call(orl, "POST", "/api/v1/folders", {"NAME": "by token"}, token=writer)
    check(status == 201, "a write token creates a folder (%d)" % status)
    if status == 201:
        status, _, _ = call(orl, "DELETE", "/api/v1/folders/" + quoted(folder["GUID"]), token=writer)
        check(status in (200, 204), "a write token deletes it (%d)" % status)
    code, _ = token_command(orl, "REVOKE", "api trial reader")
    check(code == 0, "the read token is revoked (%d)" % code)
    for method, path in (("GET", "/api/v1/tests"), ("GET", "/api/v1/status"), ("GET", "/metrics")):
        status, reply, _ = call(orl, method, path, token=reader)
        check(status == 401, "a revoked token is refused on %s %s (%d)" % (method, path, status))
    status, _, _ = call(orl, "GET", "/api/v1/status", token=writer)
    check(status == 200, "the other token still works (%d)" % status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    warnings.simplefilter("ignore", DeprecationWarning)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    listeners = Listeners(1)
    orl = Orl(args.stage, args.work)
    try:
        orl.start()
        folder, tests = walk_resources(orl, listeners.ports[0])
        walk_document(orl, listeners.ports[0], folder, tests)
        walk_tokens(orl)
    finally:
        code = orl.stop()
        listeners.close()
    check(code == 0, "ORL stopped cleanly (%d)" % code)
    if failures:
        print("%d failure(s)" % len(failures))
        print(orl.output()[-2000:])
        return 1
    print("api trial passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
