#!/usr/bin/python3
"""The web interface in a real browser: Chromium (Debian's chromium and chromium-driver) driven by
Selenium against an ORL started from a copy of the staged program folder.

    browser_test.py --stage BUILD/orbeline --out ARTEFACT_FOLDER --part PART

Parts:
  editor     the test editor: fields by kind, Run Test against a closed loopback port (a red failure
             with its reason) and against a loopback listener (a green pass with its time), save; a
             test named with markup never runs script.
  main       the main page: the saved test in the list with its state icon, sorting, details,
             switching it off and on, a peer's error text with markup.
  crosssite  a form on another loopback origin (127.0.0.2) posting to ORL is refused.
  actions    an e-mail failure action added in the action editor, run once against a loopback mail
             server (its subject marked as a trial), saved, and shown in the test's details; a real
             failure of the test mails its detail text without markup.
  settings   the settings tabs: the mail server test against a loopback mail server, a changed mail
             server and data period kept after a reload, no stored password in a page.
  pickers    the test editor's pop-up lists the services of a stand-in service manager; a chosen name
             with quotes and markup lands in the form field as it is; cancel empties the field.
  folders    a folder made in the editor, a test in it copied three times, a maintenance window of the
             folder added (its tests marked) and deleted, the folder deleted: its
             tests move to the top level; a screenshot of the about page.
  links      a service with a folder, TCP, HTTP and disk-space tests and an e-mail action: every
             same-origin link (and chart pop-up) of its pages, walked breadth-first without following
             anything that changes state, answers 200; the about, help and download pages link nowhere
             outside; the report page and its CSV download, the big charts with their periods, the icon.
  tokens     an API token created on its page (reached from the settings) and shown once, used with
             urllib against /api/v1/ and /metrics, revoked through its confirmation page, then refused.
  live       the main page kept current without reloading: an empty list leads to the editor; a saved
             TCP test turns "Down" within 10 s of its listener stopping and "Up" again after it is
             back, on the same page (a script variable survives); the list at 390 px is one block
             per test and no page scrolls sideways; screenshots at 1366 and 390 px, light and dark.

Every page a part visits is checked with axe-core (scripts/axe_core.sh installs it): a finding of
impact "serious" or "critical" fails the part. Without npm or its registry the check is skipped.

Exit codes: 0 passed, 1 failed. Screenshots go into the artefact folder.
"""

import argparse
import html.parser
import http.server
import os
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

EVIL_NAME = "<img src=x onerror=alert(1)>"
STATE_NAMES = ("Available", "Pending Notification", "Unavailable", "Not Monitoring")
SETTINGS_KEY = r"HKEY_LOCAL_MACHINE\Software\YAR Software, Inc.\Orbeline\Settings"
# Records every dialog a page tries to open, before any of the page's own script runs.
DIALOG_TRAP = """
(function () {
  function trap(kind) { return function (text) {
    try { localStorage.setItem('orl-dialogs', (localStorage.getItem('orl-dialogs') || '') + kind + ':' + text + '\\n'); }
    catch (e) {}
    return kind === 'confirm' ? false : null; }; }
  window.alert = trap('alert'); window.confirm = trap('confirm'); window.prompt = trap('prompt');
})();
"""


def log(text):
    print(text, flush=True)


class Listener:
    """A loopback TCP listener that accepts and closes connections (the peer of the TCP test)."""

    def __init__(self, port=0):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.accepted = 0
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            conn.close()

    def close(self):
        """Stops listening: the port refuses connections from now on."""
        try:
            self.sock.shutdown(socket.SHUT_RDWR)  # wakes the blocked accept, which a close alone does not
        except OSError:
            pass
        self.sock.close()


class PageServer:
    """A small HTTP server on a loopback address answering GET / with a fixed page, and any other path
    with status 503 and a reason text (a peer whose error text holds markup)."""

    def __init__(self, host, page="", reason="Service Unavailable"):
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/" and outer.page:
                    body = outer.page.encode()
                    self.send_response(200)
                    self.send_header("Content-Type", "text/html; charset=utf-8")
                else:
                    body = b"down"
                    self.send_response(503, outer.reason)
                    self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.page = page
        self.reason = reason
        self.server = socketserver.ThreadingTCPServer((host, 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.host = host
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Orl:
    """ORL started from a copy of the staged program folder on a free loopback port."""

    def __init__(self, stage, workdir, settings=None, extra_env=None):
        self.folder = os.path.join(workdir, "program")
        shutil.copytree(stage, self.folder, symlinks=True)
        # The system picks the web port (ORL_HTTP_PORT=0) and ORL writes it to port_file: a port chosen
        # here beforehand could be taken meanwhile, e.g. as an outgoing connection's source port.
        self.port = None
        port_file = os.path.join(workdir, "port.txt")
        registry = os.path.join(workdir, "registry")
        os.makedirs(registry, exist_ok=True)
        with open(os.path.join(registry, "HKEY_LOCAL_MACHINE.reg"), "w", encoding="utf-8") as hive:
            hive.write("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n" % SETTINGS_KEY)
            for name, value in (settings or {}).items():
                if isinstance(value, int):
                    hive.write("\"%s\"=dword:%08x\r\n" % (name, value))
                else:
                    hive.write("\"%s\"=\"%s\"\r\n" % (name, value))
            hive.write("\r\n")
        env = dict(os.environ)
        env["ORL_REGISTRY_DIR"] = registry
        env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/orl-browser-test-bus"
        env["ORL_SYSTEMD_UNIT_DIR"] = os.path.join(workdir, "units")
        env["ORL_PORT_FILE"] = port_file
        env["ORL_HTTP_PORT"] = "0"
        env.update(extra_env or {})
        self.errfile = open(os.path.join(workdir, "orl-stderr.txt"), "w+")
        self.proc = subprocess.Popen([os.path.join(self.folder, "ORL")], env=env, stdout=self.errfile,
                                     stderr=subprocess.STDOUT, cwd=self.folder)
        deadline = time.time() + 60
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("ORL ended at start: " + self.output())
            if self.port is None:
                try:
                    with open(port_file) as f:
                        text = f.read().strip()
                except OSError:
                    text = ""
                if not text.isdigit():
                    time.sleep(0.05)
                    continue
                self.port = int(text)
                self.base = "http://127.0.0.1:%d/" % self.port
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("ORL did not listen within 60 s: " + self.output())

    def output(self):
        self.errfile.flush()
        self.errfile.seek(0)
        return self.errfile.read()

    def get(self, path, headers=None, data=None):
        """(status, body) of a plain request, redirects not followed."""

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None

        opener = urllib.request.build_opener(NoRedirect)
        request = urllib.request.Request(self.base + path, data=data, headers=headers or {})
        try:
            with opener.open(request, timeout=30) as reply:
                return reply.status, reply.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode("utf-8", "replace")

    def feed(self):
        """The status feed as {GUID: state}."""
        status, body = self.get("getserverstatus")
        states = {}
        for line in body.splitlines():
            if "," in line:
                guid, state = line.rsplit(",", 1)
                states[guid] = state
        return states

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


AXE_IMPACTS = ("serious", "critical")


def load_axe():
    """axe-core's browser script, or None (with the reason logged) when it cannot be had."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts", "axe_core.sh")
    try:
        done = subprocess.run(["bash", script], capture_output=True, text=True, timeout=700)
    except (OSError, subprocess.TimeoutExpired) as e:
        log("axe-core check skipped: %s" % e)
        return None
    if done.returncode != 0:
        log("axe-core check skipped: " + (done.stderr.strip() or "exit %d" % done.returncode))
        return None
    with open(done.stdout.strip(), encoding="utf-8") as f:
        return f.read()


class Browser:
    def __init__(self, workdir, extra_args=()):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--window-size=1280,800", "--no-first-run", "--disable-extensions",
                    "--user-data-dir=" + os.path.join(workdir, "chromium-profile")) + tuple(extra_args):
            options.add_argument(arg)
        options.set_capability("unhandledPromptBehavior", "ignore")
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_page_load_timeout(60)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": DIALOG_TRAP})
        self.axe = None
        self.origin = None  # only pages of this origin are checked (not the trials' own helper pages)
        self.audited = set()
        self.findings = []
        original_get = self.driver.get

        def get_and_audit(url):
            original_get(url)
            self.audit()

        self.driver.get = get_and_audit
        global AUDITOR
        AUDITOR = self

    def audit(self, again=False):
        """Runs axe-core on the page now shown (each page path once unless again) and keeps its serious
        and critical findings. Nothing without axe-core."""
        if self.axe is None:
            return
        d = self.driver
        try:
            if d.execute_script("return document.readyState") != "complete":
                return
            url = d.current_url
        except Exception:
            return
        parsed = urllib.parse.urlsplit(url)
        if parsed.scheme not in ("http", "https") or (self.origin and not url.startswith(self.origin)):
            return
        key = parsed.netloc + parsed.path
        if key in self.audited and not again:
            return
        self.audited.add(key)
        d.execute_script(self.axe)
        d.set_script_timeout(60)
        result = d.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "axe.run(document, {resultTypes: ['violations']}).then(function (r) {"
            "  done(r.violations.map(function (v) { return {id: v.id, impact: v.impact, help: v.help,"
            "    nodes: v.nodes.slice(0, 3).map(function (n) { return n.target.join(' '); })}; }));"
            "}, function (e) { done([{id: 'axe-error', impact: 'critical', help: String(e), nodes: []}]); });")
        for v in result:
            if v["impact"] in AXE_IMPACTS:
                self.findings.append((parsed.path, v["id"], v["impact"], v["help"], v["nodes"]))
                log("  axe %s on %s: %s %s %r" % (v["impact"], parsed.path, v["id"], v["help"], v["nodes"]))

    def assert_accessible(self):
        if self.axe is None:
            log("  axe-core check skipped")
            return
        check(not self.findings, "axe-core found nothing serious or critical on %d pages" % len(self.audited))

    def dialogs(self):
        """Dialogs any page of the current origin tried to open so far (and a real one still open)."""
        from selenium.common.exceptions import NoAlertPresentException

        try:
            alert = self.driver.switch_to.alert
            text = alert.text
            alert.dismiss()
            return "open dialog: " + text
        except NoAlertPresentException:
            pass
        return self.driver.execute_script("return localStorage.getItem('orl-dialogs') || '';")

    def assert_no_dialog(self, where):
        time.sleep(0.3)  # an image error fires after the load event
        seen = self.dialogs()
        if seen:
            raise AssertionError("%s: a page opened a dialog (script ran): %r" % (where, seen))

    def shot(self, out, name):
        path = os.path.join(out, name)
        self.driver.save_screenshot(path)
        log("  screenshot " + path)

    def quit(self):
        self.driver.quit()


def stored_detail(orl, guid, wanted, timeout=30):
    """The LAST_ERROR row of the test in the running ORL's table file, once it contains `wanted`."""
    import sqlite3

    path = os.path.join(orl.folder, "database", "TEST.FF2")
    text = None
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
            try:
                row = conn.execute("SELECT LAST_ERROR FROM TEST WHERE GUID = ?", (guid,)).fetchone()
            finally:
                conn.close()
            text = row[0] if row else None
        except sqlite3.Error:
            text = None
        if text and wanted in text:
            return text
        time.sleep(0.3)
    return text


def editor_run(driver, port):
    """Run Test in the open editor with the given port: the result's text, icon source and name, colour."""
    driver.find_element("name", "PORT").clear()
    driver.find_element("name", "PORT").send_keys(str(port))
    # The button posts the form: wait for the answer's page, or an earlier run's result is read.
    follow(driver, driver.find_element("name", "TEST_CONNECTION_SETTINGS"))
    result = driver.find_element("id", "result")
    icon = result.find_element("css selector", "img")
    colour = result.find_element("css selector", "font").get_attribute("color") or ""
    return result.text, icon.get_attribute("src") or "", icon.get_attribute("alt"), colour.lower()


def closed_loopback_port():
    """A loopback port on which nothing listens (bound once for a free number, then closed)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def follow(driver, element):
    """Clicks a link or a form's button and waits until the page it leads to has replaced this one.

    A click returns before the browser has left the page, so reading right after it may see the old page."""
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
    old_page = driver.find_element("tag name", "html")
    element.click()
    WebDriverWait(driver, 60).until(expected_conditions.staleness_of(old_page))
    WebDriverWait(driver, 60).until(lambda drv: drv.execute_script("return document.readyState") == "complete")
    if AUDITOR is not None:
        AUDITOR.audit()


AUDITOR = None  # the Browser whose axe-core check follow() runs on each page it reaches


def confirm(driver):
    """Clicks the button of a confirmation page and waits until the browser has left it."""
    from selenium.webdriver.common.by import By
    button = driver.find_element(By.ID, "confirm-button")
    button.click()
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            if not driver.find_elements(By.ID, "confirm-button"):
                return
        except Exception:
            pass
        time.sleep(0.1)
    raise AssertionError("the confirmation page did not go away")


def state_word(driver, guid):
    """The state word of the test's row, or None while the row is not there."""
    from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
    try:
        return driver.find_element("css selector", 'tr[data-guid="%s"] td.col-state span.state' % guid).text
    except (NoSuchElementException, StaleElementReferenceException):
        return None


def wait_for_word(driver, guid, word, seconds):
    """Seconds until the row shows word, polling the page as it is (no reload); fails after seconds."""
    start = time.time()
    while time.time() - start < seconds:
        if state_word(driver, guid) == word:
            return time.time() - start
        time.sleep(0.2)
    raise AssertionError("the row did not turn %r within %d s (shows %r)" % (word, seconds, state_word(driver, guid)))


def check(condition, text):
    if not condition:
        raise AssertionError(text)
    log("  ok: " + text)


def visible(driver, element_id):
    return driver.find_element("id", element_id).is_displayed()


def create_tcp_test_in_editor(orl, browser, out, listener):
    """The editor steps: returns the GUID of the saved test."""
    from selenium.webdriver.support.ui import Select

    d = browser.driver
    d.get(orl.base + "connection")
    check(d.find_element("name", "NAME").get_attribute("value") == "New Test", "a new test is named New Test")
    kind = Select(d.find_element("name", "COMM_TYPE"))
    check(kind.first_selected_option.text == "HTTP", "a new test starts as HTTP")
    check([o.text for o in kind.options][:4] == ["HTTP", "TCP", "Ping", "DNS Resolve"],
          "the kinds are listed by commonness")
    check(visible(d, "row-address") and not visible(d, "row-port"), "HTTP asks for a URL, not a port")
    check(d.find_element("id", "label-address").text == "URL", "the address is labelled URL")
    check(d.find_element("id", "hint-address").text != "", "the URL field explains itself")
    browser.shot(out, "editor-new.png")
    kind.select_by_visible_text("Disk Space")
    check(visible(d, "row-address") and not visible(d, "row-port"), "Disk Space asks for a path, not a port")
    check(d.find_element("id", "label-address").text == "Folder path", "the address is labelled Folder path")
    check(d.find_element("id", "label-username").text == "Run as account", "a local check runs as an account")
    kind.select_by_visible_text("DNS (TCP)")
    check(visible(d, "row-port") and not visible(d, "row-ssl"), "DNS shows a port and no SSL")

    kind.select_by_visible_text("TCP")
    check(visible(d, "row-port") and visible(d, "row-ssl"), "TCP shows the port and SSL fields")
    check(not visible(d, "group-account") and not visible(d, "row-failvalue"), "TCP hides log-on and fail value")
    failcons = [o.text for o in Select(d.find_element("name", "FAILCON")).options]
    check(failcons == ["Cannot contact address"], "the fail conditions follow the kind")
    kind.select_by_visible_text("HTTP")
    check(visible(d, "group-account"), "HTTP shows the log-in fields")
    Select(d.find_element("name", "FAILCON")).select_by_visible_text("Response contains")
    check(visible(d, "row-failvalue"), "a content condition asks for a fail value")
    kind.select_by_visible_text("TCP")

    name = d.find_element("name", "NAME")
    name.clear()
    name.send_keys(EVIL_NAME)
    d.find_element("name", "ADDRESS").clear()
    d.find_element("name", "ADDRESS").send_keys("127.0.0.1")
    d.find_element("name", "PORT").clear()
    d.find_element("name", "PORT").send_keys(str(listener.port))
    d.find_element("name", "INTERVAL").clear()
    d.find_element("name", "INTERVAL").send_keys("5")

    # Against a closed loopback port the met fail condition is a failure: red, with its icon, the word,
    # the reason and the time the run took. Against the listener it is a pass in green.
    text, src, alt, colour = editor_run(d, closed_loopback_port())
    check("FAILURE" in text and "The fail condition was met." in text and "PASS" not in text,
          "Run Test against a closed port reads as a failure: %r" % text)
    check("refused" in text.lower(), "and gives the reason: %r" % text)
    check(re.search(r"Time taken: \d+ ms", text) is not None, "and the time the run took: %r" % text)
    check(src.endswith("images/sServerBad.gif") and alt == "Failure" and colour == "red",
          "the failure is red with the failed test's icon and its name: %s %s %s" % (src, alt, colour))
    browser.shot(out, "editor-run-failed.png")

    accepted = listener.accepted
    text, src, alt, colour = editor_run(d, listener.port)
    check("Test performed properly." in text and "The fail condition was not met." in text,
          "Run Test shows its result: %r" % text)
    check("PASS" in text and "FAILURE" not in text, "the open port is a pass: %r" % text)
    check(re.search(r"Time taken: \d+ ms", text) is not None, "with the time the run took: %r" % text)
    check(src.endswith("images/sServerGood.gif") and alt == "Pass" and colour == "green",
          "the pass is green with the passed test's icon and its name: %s %s %s" % (src, alt, colour))
    check(listener.accepted > accepted, "Run Test connected to the listener")
    check(d.find_element("name", "NAME").get_attribute("value") == EVIL_NAME, "the form keeps the typed name")
    check(Select(d.find_element("name", "COMM_TYPE")).first_selected_option.text == "TCP", "and the kind")
    check(d.find_element("name", "PORT").get_attribute("value") == str(listener.port), "and the port")
    browser.assert_no_dialog("editor after Run Test")
    browser.shot(out, "editor-run.png")

    d.find_element("name", "SAVE_CONNECTION").click()
    deadline = time.time() + 30  # the click posts the form; the browser follows the redirect
    while "selecteditem=" not in d.current_url and time.time() < deadline:
        time.sleep(0.1)
    match = re.search(r"selecteditem=(\{[0-9A-F-]{36}\})", urllib.parse.unquote(d.current_url))
    check(match is not None, "Save Test goes to the main page with the test selected: " + d.current_url)
    guid = match.group(1)
    deadline = time.time() + 30
    while guid not in orl.feed() and time.time() < deadline:
        time.sleep(0.2)
    check(guid in orl.feed(), "the saved test is in the status feed")

    d.get(orl.base + "connection?GUID=" + guid)
    check(d.find_element("name", "NAME").get_attribute("value") == EVIL_NAME, "the editor shows the stored name")
    check(d.find_element("name", "GUID").get_attribute("value") == guid, "and its GUID")
    browser.assert_no_dialog("editor of the stored test")
    browser.shot(out, "editor-stored.png")

    d.find_element("name", "NEW_FAIL_ACTION").click()
    deadline = time.time() + 15  # the click posts the form; the browser follows the redirect
    while "action?PARENT_GUID=" not in urllib.parse.unquote(d.current_url) and time.time() < deadline:
        time.sleep(0.1)
    target = urllib.parse.unquote(d.current_url)
    check(target.startswith(orl.base + "action?PARENT_GUID=" + guid + "&TYPE=FAIL"),
          "the new fail notification button leads to the action editor: " + target)

    d.get(orl.base + "connection?GUID=" + guid)
    d.find_element("css selector", 'label[for="ACTIONS_TAB_BUTTON"]').click()
    wanted = orl.base + "actionlist?GUID=" + guid
    deadline = time.time() + 15  # the click posts the form; the browser follows the redirect
    while urllib.parse.unquote(d.current_url) != wanted and time.time() < deadline:
        time.sleep(0.1)
    target = urllib.parse.unquote(d.current_url)
    check(target == wanted, "the Notifications tab saves and shows the action list: " + target)
    return guid


def main_page_built(orl):
    status, body = orl.get("main")
    return status == 200 and "data-guid=" in body


def run_editor(orl, browser, out):
    listener = Listener()
    create_tcp_test_in_editor(orl, browser, out, listener)


def run_main(orl, browser, out):
    from selenium.webdriver.common.by import By

    listener = Listener()
    guid = create_tcp_test_in_editor(orl, browser, out, listener)
    check(main_page_built(orl), "the main page lists rows carrying data-guid")
    d = browser.driver
    deadline = time.time() + 30
    while orl.feed().get(guid) not in ("0",) and time.time() < deadline:
        time.sleep(0.3)
    d.get(orl.base + "main")
    row = d.find_element(By.CSS_SELECTOR, 'tr[data-guid="%s"]' % guid)
    states = [i.get_attribute("alt") for i in row.find_elements(By.CSS_SELECTOR, "img[alt]")
              if i.get_attribute("alt") in STATE_NAMES]
    check(states == ["Available"], "the test's row shows the state icon Available: %r" % states)
    # The list shows a long name as its first 20 characters and "..."; the pane shows it whole.
    check(EVIL_NAME[:20] + "..." in row.text, "the row shows the name as text: %r" % row.text)
    browser.assert_no_dialog("main page")
    browser.shot(out, "main.png")

    sort = d.find_element(By.CSS_SELECTOR, 'a.testlisttitle[href*="sortby="]')  # a column heading
    follow(d, sort)
    check("sortby=" in d.current_url, "a column heading sorts the list: " + d.current_url)
    check(len(d.find_elements(By.CSS_SELECTOR, 'tr[data-guid="%s"]' % guid)) == 1, "the row is still listed")

    links = d.find_elements(By.CSS_SELECTOR, 'tr[data-guid="%s"] a[href*="selecteditem="]' % guid)
    check(len(links) > 0, "the row links to the test's details")
    follow(d, links[0])
    details = d.find_element(By.ID, "details")
    check(EVIL_NAME in details.text, "the details pane shows the test")
    edit = d.find_elements(By.CSS_SELECTOR, 'a[href*="connection?GUID="][href*="FROM_MAIN=TRUE"]')
    check(len(edit) > 0, "the details offer the editor link")
    browser.assert_no_dialog("details pane")
    browser.shot(out, "main-details.png")

    toggle = 'a[href*="toggleconnection?GUID=%s"]' % guid
    follow(d, d.find_element(By.CSS_SELECTOR, toggle))
    check(orl.feed().get(guid) != "-1", "following the link only asks")
    check("Disable the test" in d.find_element(By.ID, "confirm-question").text, "the confirmation names what happens")
    confirm(d)
    check(orl.feed().get(guid) == "-1", "the test is switched off")
    row = d.find_element(By.CSS_SELECTOR, 'tr[data-guid="%s"]' % guid)
    alts = [i.get_attribute("alt") for i in row.find_elements(By.CSS_SELECTOR, "img[alt]")]
    check("Not Monitoring" in alts, "the switched-off test shows Not Monitoring: %r" % alts)
    follow(d, d.find_element(By.CSS_SELECTOR, toggle))
    confirm(d)
    check(orl.feed().get(guid) != "-1", "the test is switched on again")

    # A peer whose error text holds markup: an HTTP test of a server answering 503 with it.
    peer = PageServer("127.0.0.1", reason="<img src=y onerror=alert(2)>")
    try:
        d.get(orl.base + "connection")
        from selenium.webdriver.support.ui import Select
        Select(d.find_element("name", "COMM_TYPE")).select_by_visible_text("HTTP")
        d.find_element("name", "NAME").clear()
        d.find_element("name", "NAME").send_keys("peer with markup")
        d.find_element("name", "ADDRESS").clear()
        d.find_element("name", "ADDRESS").send_keys("http://127.0.0.1:%d/x" % peer.port)
        d.find_element("name", "SAVE_CONNECTION").click()
        deadline = time.time() + 15  # the click posts the form; the browser follows the redirect
        while "selecteditem=" not in d.current_url and time.time() < deadline:
            time.sleep(0.1)
        peer_guid = re.search(r"selecteditem=(\{[0-9A-F-]{36}\})", urllib.parse.unquote(d.current_url)).group(1)
        deadline = time.time() + 90  # the run at save fails, however loaded the machine is
        while orl.feed().get(peer_guid) in (None, "0") and time.time() < deadline:
            time.sleep(0.3)
        d.get(orl.base + "main?selecteditem=" + peer_guid)
        details = d.find_element(By.ID, "details")
        check("onerror=alert(2)" in details.text, "the peer's error text is shown as text")
        stored = stored_detail(orl, peer_guid, "onerror=alert(2)")
        check(stored is not None and "<img src=y onerror=alert(2)>" in stored and "&lt;" not in stored
              and "<font" not in stored.lower(), "the detail text is stored as plain text: %r" % stored)
        links = details.find_elements(By.CSS_SELECTOR, ".lasterror a")
        check(len(links) == 1 and "search" in links[0].text, "the page adds the search link to the detail text")
        port_row = [r.text for r in details.find_elements(By.CSS_SELECTOR, "tr") if r.text.startswith("Port")]
        check(port_row == ["Port %d" % peer.port], "the port is the URL's: %r" % port_row)
        browser.assert_no_dialog("details of a peer error with markup")
        browser.shot(out, "main-peer-error.png")
    finally:
        peer.close()


def cross_site_rule_built(orl):
    """Whether this ORL refuses requests the browser marks as cross-site (probed on a GUID of no test)."""
    status, _ = orl.get("toggleconnection?GUID=%7B00000000-0000-0000-0000-000000000000%7D",
                        headers={"Sec-Fetch-Site": "cross-site"}, data=b"x=1")
    return status == 403


def run_crosssite(orl, browser, out):
    listener = Listener()
    guid = create_tcp_test_in_editor(orl, browser, out, listener)
    check(cross_site_rule_built(orl), "a request marked cross-site is refused with 403")
    d = browser.driver
    before = orl.feed().get(guid)
    forms = {
        "toggleconnection": '<input type="hidden" name="GUID" value="%s">' % guid,
        "connection": ('<input type="hidden" name="GUID" value="%s"><input type="hidden" name="NAME" value="hijacked">'
                       '<input type="hidden" name="COMM_TYPE" value="12"><input type="hidden" name="ADDRESS" '
                       'value="127.0.0.1"><input type="hidden" name="PORT" value="9"><input type="hidden" '
                       'name="SAVE_CONNECTION" value="Save Test">') % guid,
    }
    for route, fields in forms.items():
        page = ('<!DOCTYPE html><html><body><form id="f" method="post" action="%s%s">%s</form>'
                '<script>document.getElementById("f").submit();</script></body></html>' % (orl.base, route, fields))
        other = PageServer("127.0.0.2", page=page)
        try:
            d.get("http://127.0.0.2:%d/" % other.port)
            deadline = time.time() + 20
            while not d.current_url.startswith(orl.base + route) and time.time() < deadline:
                time.sleep(0.1)
            check(d.current_url.startswith(orl.base + route), "the foreign page posted to /" + route)
            browser.shot(out, "crosssite-%s.png" % route)
        finally:
            other.close()
    check(orl.feed().get(guid) == before, "the cross-site switch was refused (state %r)" % orl.feed().get(guid))
    d.get(orl.base + "connection?GUID=" + guid)
    check(d.find_element("name", "NAME").get_attribute("value") == EVIL_NAME, "the cross-site save was refused")


class MailServer:
    """A loopback mail server that accepts every message and keeps (recipients, message text)."""

    def __init__(self):
        outer = self
        self.messages = []

        class Handler(socketserver.StreamRequestHandler):
            def reply(self, line):
                self.wfile.write((line + "\r\n").encode())
                self.wfile.flush()

            def handle(self):
                recipients = []
                self.reply("220 mail.test ESMTP ready")
                while True:
                    line = self.rfile.readline()
                    if not line:
                        return
                    command = line.decode("utf-8", "replace").strip()
                    verb = command.split(" ", 1)[0].upper()
                    if verb in ("EHLO", "HELO"):
                        self.reply("250 mail.test")
                    elif verb == "MAIL":
                        recipients = []
                        self.reply("250 2.1.0 Ok")
                    elif verb == "RCPT":
                        recipients.append(command.split(":", 1)[1].strip())
                        self.reply("250 2.1.5 Ok")
                    elif verb == "DATA":
                        self.reply("354 End data with <CR><LF>.<CR><LF>")
                        lines = []
                        while True:
                            data = self.rfile.readline()
                            if not data or data.rstrip(b"\r\n") == b".":
                                break
                            lines.append(data.decode("utf-8", "replace").rstrip("\r\n"))
                        outer.messages.append((recipients, "\n".join(lines)))
                        self.reply("250 2.0.0 Ok: queued")
                    elif verb == "QUIT":
                        self.reply("221 2.0.0 Bye")
                        return
                    else:
                        self.reply("250 Ok")

        self.server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


MAIL_SERVER = None


def actions_settings():
    """The mail settings of the actions part: its loopback mail server as the primary server."""
    global MAIL_SERVER
    MAIL_SERVER = MailServer()
    return {"SMTPServer": "127.0.0.1", "SMTPPort": MAIL_SERVER.port, "SMTPEmailAddress": "orl@example.test",
            "DefaultEmail": "default@example.test"}


def https_settings():
    return {"HttpsPort": 1, "HttpsOnly": 1}


# Settings a part needs in the hive before ORL starts.
PART_SETTINGS = {"actions": actions_settings, "links": actions_settings, "https": https_settings}
# Environment a part gives ORL.
PART_ENV = {"https": lambda workdir: {"ORL_HTTPS_PORT_FILE": os.path.join(workdir, "https-port.txt")}}


def https_port(workdir):
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            with open(os.path.join(workdir, "https-port.txt")) as f:
                text = f.read().strip()
            if text.isdigit():
                return int(text)
        except OSError:
            pass
        time.sleep(0.1)
    raise RuntimeError("ORL wrote no HTTPS port")


def served_certificate_pins(port):
    """(SHA-256 fingerprint "AB:CD:...", base64 SHA-256 of the public key) of the HTTPS port's certificate,
    read without trusting it: the test compares it with what ORL logged before trusting that key alone."""
    import base64
    import hashlib
    import ssl
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization

    der = ssl.PEM_cert_to_DER_cert(ssl.get_server_certificate(("127.0.0.1", port)))
    fingerprint = ":".join("%02X" % b for b in hashlib.sha256(der).digest())
    spki = x509.load_der_x509_certificate(der).public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    return fingerprint, base64.b64encode(hashlib.sha256(spki).digest()).decode()


def run_https(orl, browser, out):
    """Logs in over HTTPS with the service's self-signed certificate, trusted by its key's hash only."""
    import base64
    from selenium.webdriver.common.by import By

    d = browser.driver
    base = orl.https_base
    d.get(base + "settings")
    check(d.current_url.startswith(base + "settings"), "the settings page opens over HTTPS: " + d.current_url)
    browser.assert_no_dialog("settings over HTTPS")
    for field, value in (("SERVER_USERNAME", "admin"), ("SERVER_PASSWORD", "tls-secret"),
                         ("CONFIRM_PASSWORD", "tls-secret")):
        d.find_element(By.ID, field).clear()
        d.find_element(By.ID, field).send_keys(value)
    check(d.find_element(By.ID, "HTTPS_PORT").get_attribute("value") == "1", "the HTTPS port is shown")
    follow(d, d.find_element(By.CSS_SELECTOR, '.editor-buttons input[name="SAVE_SETTINGS"]'))
    # From now on every page needs the log-in: the browser sends it with every request.
    d.execute_cdp_cmd("Network.enable", {})
    d.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {
        "Authorization": "Basic " + base64.b64encode(b"admin:tls-secret").decode()}})
    import ssl
    unverified = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    unverified.check_hostname = False
    unverified.verify_mode = ssl.CERT_NONE
    try:
        urllib.request.urlopen(base + "threadinfo", context=unverified, timeout=30)
        refused = None
    except urllib.error.HTTPError as e:
        refused = e.code
    check(refused == 401, "the user name is now needed (%r)" % refused)
    d.get(base + "threadinfo")
    check("Unauthorized" not in d.title and d.current_url == base + "threadinfo", "logged in over HTTPS")
    cookies = [c for c in d.get_cookies() if c["name"] == "ORLSESSIONID"]
    check(len(cookies) == 1 and cookies[0].get("secure") is True and cookies[0].get("httpOnly") is True,
          "the session cookie is Secure and HttpOnly: %r" % cookies)
    browser.shot(out, "https-logged-in.png")

    # The plain port sends the browser on to HTTPS, the same path.
    d.get(orl.base + "threadinfo")
    check(d.current_url.startswith(base + "threadinfo"), "the plain port leads to HTTPS: " + d.current_url)
    status, body = orl.get("getserverstatus")
    check(status == 200, "the status feed still answers on the plain port")


def run_actions(orl, browser, out):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    listener = Listener()
    guid = create_tcp_test_in_editor(orl, browser, out, listener)  # ends on the test's action list
    d = browser.driver
    check("no fail actions listed for this test" in d.page_source, "the new test has no fail actions")
    browser.assert_no_dialog("action list of a new test")
    browser.shot(out, "actions-list-empty.png")

    follow(d, d.find_element(By.CSS_SELECTOR, 'table.failaction a[href*="TYPE=FAIL"]'))
    target = urllib.parse.unquote(d.current_url)
    check(target == orl.base + "action?PARENT_GUID=" + guid + "&TYPE=FAIL", "the new fail action link: " + target)
    check(Select(d.find_element("name", "CONDITION")).first_selected_option.get_attribute("value") == "True",
          "the editor preselects the failure condition")
    check(Select(d.find_element("name", "ACTION_TYPE")).first_selected_option.text == "Send Email",
          "a new action sends an e-mail")
    check(d.find_element("name", "DETAIL").get_attribute("value").startswith("<%TEST_NAME%> failed at"),
          "the message field holds the failure message")
    check(visible(d, "group-recipient") and not visible(d, "group-target"), "e-mail asks for a recipient")
    check(not d.find_element("name", "DEFAULT_TARGET_OTHER").is_enabled(), "the default recipient is chosen")

    # The webhook type shows its own fields; a preset fills in URL, method, body and header lines.
    message = d.find_element("name", "DETAIL").get_attribute("value")
    Select(d.find_element("name", "ACTION_TYPE")).select_by_value("8")
    check(visible(d, "group-webhook") and visible(d, "group-target") and not visible(d, "group-recipient"),
          "a webhook asks for a URL and its own fields")
    Select(d.find_element("id", "WEBHOOK_PRESET")).select_by_value("gotify")
    check(d.find_element("name", "TARGET").get_attribute("value") == "https://GOTIFY_HOST/message",
          "the Gotify preset fills in the URL")
    check(Select(d.find_element("name", "WEBHOOK_METHOD")).first_selected_option.text == "POST", "and the method")
    check(d.find_element("name", "WEBHOOK_HEADERS").get_attribute("value") == "X-Gotify-Key: APP_TOKEN",
          "and the empty header field")
    check(d.find_element("name", "DETAIL").get_attribute("value").startswith('{"title": "<%TEST_NAME%>'),
          "and the JSON body")
    Select(d.find_element("id", "WEBHOOK_PRESET")).select_by_value("matrix")
    check(Select(d.find_element("name", "WEBHOOK_METHOD")).first_selected_option.text == "PUT",
          "the Matrix preset sends with PUT")
    for name in ("TARGET", "WEBHOOK_HEADERS"):
        d.find_element("name", name).clear()
    d.execute_script("arguments[0].value = arguments[1];", d.find_element("name", "DETAIL"), message)
    Select(d.find_element("name", "ACTION_TYPE")).select_by_value("0")
    check(not visible(d, "group-webhook"), "an e-mail hides the webhook fields")

    d.find_element("id", "USE_DEFAULT_FALSE").click()
    recipient = d.find_element("name", "DEFAULT_TARGET_OTHER")
    check(recipient.is_enabled(), "choosing a recipient of its own opens the field")
    recipient.send_keys("ops@example.test")
    repeat = d.find_element("name", "REPEAT")
    repeat.clear()
    repeat.send_keys("1")
    browser.shot(out, "actions-editor-new.png")

    # The auto-field picker opens in its own window with the form's type (its page is the pickers').
    editor_window = d.current_window_handle
    d.find_element("id", "find-field").click()
    deadline = time.time() + 15
    while len(d.window_handles) < 2 and time.time() < deadline:
        time.sleep(0.1)
    check(len(d.window_handles) == 2, "Insert field opens a pop-up window")
    d.switch_to.window([h for h in d.window_handles if h != editor_window][0])
    while d.current_url in ("", "about:blank") and time.time() < deadline:
        time.sleep(0.1)
    opened = urllib.parse.unquote(d.current_url)
    d.close()
    d.switch_to.window(editor_window)
    check(opened.startswith(orl.base + "popupaction?getType=0&getTarget=2&getPassField1=&getUsername=&getPassword="),
          "the pop-up is the action picker of the auto-fields: " + opened)

    from selenium.webdriver.support.ui import WebDriverWait
    # The run answers with the editor again; wait for that page rather than read the one it replaces.
    follow(d, d.find_element("name", "TEST_ACTION_SETTINGS"))
    result = d.find_element("id", "result").text
    check(result == "Action ran successfully.", "Run Action shows its result: %r" % result)
    check(len(MAIL_SERVER.messages) == 1, "the mail server received one message")
    recipients, text = MAIL_SERVER.messages[0]
    check(recipients == ["<ops@example.test>"], "sent to the typed recipient: %r" % recipients)
    check(EVIL_NAME in text and "failed at" in text, "the message names the test: %r" % text[-200:])
    check(re.search(r"^Subject: \[Test\] ", text, re.M) is not None, "a trial's subject is marked [Test]")
    check(d.find_element("name", "DEFAULT_TARGET_OTHER").get_attribute("value") == "ops@example.test",
          "the form keeps the recipient")
    check(d.find_element("name", "REPEAT").get_attribute("value") == "1", "and the repeat count")
    status, listing = orl.get("actionlist?GUID=" + guid)
    check("no fail actions listed for this test" in listing, "Run Action stored nothing")
    browser.assert_no_dialog("editor after Run Action")
    browser.shot(out, "actions-editor-run.png")

    d.find_element("name", "SAVE_ACTION").click()
    deadline = time.time() + 15
    while "selecteditem=" not in d.current_url and time.time() < deadline:
        time.sleep(0.1)
    target = urllib.parse.unquote(d.current_url)
    check(target == orl.base + "main?selecteditem=" + guid, "Save Action goes to the test's details: " + target)
    WebDriverWait(d, 30).until(lambda drv: drv.find_elements(By.ID, "details"))
    details = d.find_element(By.ID, "details")
    check("Send Email" in details.text and "1 failed tests" in details.text,
          "the details list the e-mail action after 1 failed test: %r" % details.text)
    browser.assert_no_dialog("details with the new action")
    browser.shot(out, "actions-details.png")

    # A real failure: the listener goes, the test runs now and fails. Its mail is a real alert (no
    # trial mark) whose plain-text body carries the detail text without markup; the stored detail
    # text has none either.
    sent = len(MAIL_SERVER.messages)
    listener.close()
    d.find_element(By.PARTIAL_LINK_TEXT, "Run Test Now").click()
    deadline = time.time() + 60
    while len(MAIL_SERVER.messages) == sent and time.time() < deadline:
        time.sleep(0.2)
    check(len(MAIL_SERVER.messages) > sent, "the failure sent its mail")
    _, alert = MAIL_SERVER.messages[-1]
    headers, _, body = alert.partition("\n\n")
    check(re.search(r"^Subject: \[Test\]", headers, re.M) is None, "a real alert carries no trial mark")
    import quopri
    plain = quopri.decodestring(body.encode()).decode("utf-8", "replace")
    check("refused" in plain.lower(), "the mail gives the detail text: %r" % plain)
    check("<" not in plain.replace(EVIL_NAME, ""), "the mail body has no markup: %r" % plain)
    stored = stored_detail(orl, guid, "refused")
    check(stored is not None and "<" not in stored and "&lt;" not in stored,
          "the stored detail text has no markup: %r" % stored)

    status, listing = orl.get("actionlist?GUID=" + guid)
    check("no fail actions listed for this test" not in listing and "1 failed tests" in listing,
          "the action list shows the saved action")
    edit = re.search(r'action\?GUID=(\{[0-9A-F-]{36}\})', listing)
    check(edit is not None, "the list links to the action's editor")
    d.get(orl.base + "action?GUID=" + edit.group(1))
    check(d.find_element("name", "DEFAULT_TARGET_OTHER").get_attribute("value") == "ops@example.test",
          "the editor shows the stored recipient")
    d.get(orl.base + "deleteaction?GUID=" + edit.group(1))
    d.find_element("name", "DELETE_ACTION").click()
    WebDriverWait(d, 30).until(lambda drv: urllib.parse.unquote(drv.current_url) == orl.base + "main")
    check(urllib.parse.unquote(d.current_url) == orl.base + "main", "deleting ends on the main page")
    status, listing = orl.get("actionlist?GUID=" + guid)
    check("no fail actions listed for this test" in listing, "the action is deleted")
class SmtpServer(Listener):
    """A loopback mail server that greets, answers EHLO/HELO and QUIT, and counts its connections."""

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._talk, args=(conn,), daemon=True).start()

    @staticmethod
    def _talk(conn):
        with conn, conn.makefile("rwb") as stream:
            try:
                conn.settimeout(30)
                stream.write(b"220 mail.test ESMTP ready\r\n")
                stream.flush()
                for line in stream:
                    command = line.split(b" ")[0].strip().upper()
                    if command == b"EHLO":
                        stream.write(b"250-mail.test\r\n250 8BITMIME\r\n")
                    elif command == b"QUIT":
                        stream.write(b"221 Bye\r\n")
                        stream.flush()
                        return
                    else:
                        stream.write(b"250 Ok\r\n")
                    stream.flush()
            except OSError:
                pass

    def close(self):
        self.sock.close()


def settings_tab(driver, number, timeout=20):
    """Waits until the browser shows the settings tab of that number (after a form post)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if driver.find_elements("id", "settings-tab-%d" % number):
            return True
        time.sleep(0.1)
    return False


def settings_hive(orl):
    with open(os.path.join(os.path.dirname(orl.folder), "registry", "HKEY_LOCAL_MACHINE.reg"),
              encoding="utf-8", errors="replace") as hive:
        return hive.read()


def run_settings(orl, browser, out):
    d = browser.driver
    smtp = SmtpServer()
    try:
        d.get(orl.base + "settings")
        check(settings_tab(d, 1), "/settings shows the general tab")
        browser.assert_no_dialog("settings, general tab")
        browser.shot(out, "settings-general.png")
        d.find_element("name", "SERVER_PASSWORD").send_keys("one")
        d.find_element("name", "CONFIRM_PASSWORD").send_keys("two")
        d.find_element("css selector", '.editor-buttons input[name="SAVE_SETTINGS"]').click()
        check("differ" in d.find_element("id", "password-mismatch").text and settings_tab(d, 1, timeout=2),
              "a password that differs from its confirmation is not sent")
        check('"Password"' not in settings_hive(orl) or '"Password"=""' in settings_hive(orl), "nothing was stored")
        d.find_element("name", "SERVER_PASSWORD").clear()
        d.find_element("name", "CONFIRM_PASSWORD").clear()

        d.find_element("css selector", 'label[for="EMAIL_TAB_BUTTON"]').click()
        check(settings_tab(d, 2), "the Email tab button shows the email tab")
        for name, value in (("SMTP_SERVER", "127.0.0.1"), ("SMTP_PORT", str(smtp.port)),
                            ("SMTP_EMAIL_ADDRESS", "orl@example.test"), ("SMTP_PASSWORD", "browser-secret")):
            field = d.find_element("name", name)
            field.clear()
            field.send_keys(value)
        check(not d.find_element("name", "USE_SSL").is_selected(), "SSL to the primary server is off")
        d.find_element("name", "TEST_MAIL_SETTINGS").click()
        deadline = time.time() + 60
        while "connection was successful" not in d.page_source and "connection failed" not in d.page_source \
                and time.time() < deadline:
            time.sleep(0.2)
        intro = d.find_element("css selector", "p.editor-intro").text
        check("Primary connection was successful." in intro, "the mail server test reports success: %r" % intro)
        check("Failover connection" not in intro, "no failover server, no failover result")
        check(smtp.accepted >= 1, "the test connected to the loopback mail server")
        check(d.find_element("name", "SMTP_PORT").get_attribute("value") == str(smtp.port), "the form keeps the port")
        check('"SMTPServer"="127.0.0.1"' not in settings_hive(orl), "the mail server test stored nothing")
        browser.assert_no_dialog("settings, email tab after the mail test")
        browser.shot(out, "settings-email.png")

        d.find_element("css selector", 'label[for="DATABASE_TAB_BUTTON"]').click()
        check(settings_tab(d, 4), "the Database tab button stores the email tab and shows the database tab")
        raw = d.find_element("name", "RAW_PERIOD")
        raw.clear()
        raw.send_keys("14")
        d.find_element("css selector", '.editor-buttons input[name="SAVE_SETTINGS"]').click()
        deadline = time.time() + 20
        while not d.current_url.startswith(orl.base + "main") and time.time() < deadline:
            time.sleep(0.1)
        check(d.current_url.startswith(orl.base + "main"), "Save Settings goes to the main page: " + d.current_url)
        hive = settings_hive(orl)
        check('"SMTPServer"="127.0.0.1"' in hive and '"RawPeriod"=dword:0000000e' in hive,
              "the hive holds the mail server and 14 days")
        check("browser-secret" not in hive, "the mail password is not stored in the clear")

        d.get(orl.base + "settings?CURRENT_PAGE=2")
        check(settings_tab(d, 2), "the email tab after a reload")
        check(d.find_element("name", "SMTP_SERVER").get_attribute("value") == "127.0.0.1", "the mail server is kept")
        check(d.find_element("name", "SMTP_PORT").get_attribute("value") == str(smtp.port), "and its port")
        check("browser-secret" not in d.page_source, "the stored mail password is not in the page")
        check(d.find_element("name", "SMTP_PASSWORD").get_attribute("value") != "", "the password field holds a stand-in")
        d.get(orl.base + "settings?CURRENT_PAGE=4")
        check(settings_tab(d, 4), "the database tab after a reload")
        check(d.find_element("name", "RAW_PERIOD").get_attribute("value") == "14", "the data period is kept")
        browser.assert_no_dialog("settings, database tab")
        browser.shot(out, "settings-database.png")
        d.get(orl.base + "settings?CURRENT_PAGE=3")
        check(settings_tab(d, 3), "the defaults tab")
        browser.assert_no_dialog("settings, defaults tab")
        browser.shot(out, "settings-defaults.png")
    finally:
        smtp.close()
class FakeServiceBus:
    """A private message bus (dbus-daemon) with fake_service_bus.py owning the service manager's name on
    it, listing the given display names. env() points ORL's system bus at it."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

    def __init__(self, workdir, displays):
        self.procs = []
        config = os.path.join(workdir, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(self.CONFIG % os.path.join(workdir, "bus"))
        daemon = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(daemon)
        self.address = daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_service_bus.py")
        fake = subprocess.Popen(["/usr/bin/python3", script, self.address] + list(displays),
                                stdout=subprocess.PIPE, text=True)
        self.procs.append(fake)
        if fake.stdout.readline().strip() != "ready":
            raise RuntimeError("the stand-in service manager did not start")

    def env(self):
        return {"DBUS_SYSTEM_BUS_ADDRESS": self.address}

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()


# A service name that must reach the form exactly as it is: quotes of both kinds, markup, a
# percent-encoding and an attempt to end the script's string.
PICKED_SERVICE = "Nightly \"Backup\" O'Brien <b>bold</b> 50%27 x');alert('picked"


def open_service_picker(browser, main_window):
    """Clicks the service finder of the editor and switches to the pop-up once its list is there."""
    from selenium.webdriver.support.ui import WebDriverWait

    d = browser.driver
    d.find_element("id", "find-port").click()
    WebDriverWait(d, 30).until(lambda drv: len(drv.window_handles) == 2)
    d.switch_to.window([h for h in d.window_handles if h != main_window][0])
    WebDriverWait(d, 30).until(lambda drv: "click here to" in drv.page_source)


def click_picker_link(browser, main_window, text):
    from selenium.webdriver.support.ui import WebDriverWait

    d = browser.driver
    links = [a for a in d.find_elements("tag name", "a") if a.text == text]
    check(len(links) == 1, "the pop-up shows the link %r" % text)
    links[0].click()
    WebDriverWait(d, 30).until(lambda drv: len(drv.window_handles) == 1)  # the pop-up closes itself
    d.switch_to.window(main_window)


def run_pickers(orl, browser, out):
    from selenium.webdriver.support.ui import Select

    # This part needs an ORL whose service manager answers: the stand-in on a private bus.
    orl.stop()
    workdir = tempfile.mkdtemp(prefix="orl-pickers-")
    bus = picker_orl = None
    try:
        bus = FakeServiceBus(workdir, ["Print Spooler", PICKED_SERVICE])
        picker_orl = Orl(orl.folder, workdir, extra_env=bus.env())
        d = browser.driver
        d.get(picker_orl.base + "connection")
        main_window = d.current_window_handle
        Select(d.find_element("name", "COMM_TYPE")).select_by_visible_text("Service (systemd)")
        check(visible(d, "find-port"), "Service (systemd) offers the service finder")

        open_service_picker(browser, main_window)
        check("Find A Service" in d.page_source, "the pop-up is the service picker")
        texts = [a.text for a in d.find_elements("tag name", "a")]
        check(texts == ["Print Spooler", PICKED_SERVICE, "click here to cancel"],
              "the pop-up lists the services and the cancel link: %r" % texts)
        browser.shot(out, "pickers-services.png")
        click_picker_link(browser, main_window, PICKED_SERVICE)
        value = d.find_element("name", "PORT").get_attribute("value")
        check(value == PICKED_SERVICE, "the chosen service name is in the form's service field: %r" % value)
        browser.assert_no_dialog("editor after picking a service")
        browser.shot(out, "pickers-picked.png")

        open_service_picker(browser, main_window)
        click_picker_link(browser, main_window, "click here to cancel")
        check(d.find_element("name", "PORT").get_attribute("value") == "", "cancel empties the service field")
        browser.assert_no_dialog("editor after cancelling the picker")
    finally:
        if picker_orl:
            picker_orl.stop()
        if bus:
            bus.close()
        shutil.rmtree(workdir, ignore_errors=True)
def run_folders(orl, browser, out):
    """A folder made in its editor, a test copied three times into it, the folder removed: its tests
    move to the top level. The about page's screenshot."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    d = browser.driver
    listener = Listener()
    d.get(orl.base + "main")
    follow(d, d.find_element(By.CSS_SELECTOR, 'a.menuItem[href="folder"]'))
    check(d.find_element("name", "NAME").get_attribute("value") == "New Folder", "a new folder is named New Folder")
    name = d.find_element("name", "NAME")
    name.clear()
    name.send_keys("Rack <7>")
    browser.shot(out, "folder-editor.png")
    d.find_element("name", "SAVE_FOLDER").click()
    deadline = time.time() + 15  # the click posts the form; the browser follows the redirect
    while not d.current_url.startswith(orl.base + "main") and time.time() < deadline:
        time.sleep(0.1)
    rows = [r for r in d.find_elements(By.CSS_SELECTOR, "tr[data-guid]") if "Rack <7>" in r.text]
    check(len(rows) == 1, "the main page lists the new folder once")
    folder = rows[0].get_attribute("data-guid")

    # A test in the folder, made in the test editor.
    d.get(orl.base + "connection")
    Select(d.find_element("name", "COMM_TYPE")).select_by_visible_text("TCP")
    Select(d.find_element("name", "PARENT_GUID")).select_by_visible_text("Rack <7>")
    d.find_element("name", "NAME").clear()
    d.find_element("name", "NAME").send_keys("switch")
    d.find_element("name", "ADDRESS").clear()
    d.find_element("name", "ADDRESS").send_keys("127.0.0.1")
    d.find_element("name", "PORT").clear()
    d.find_element("name", "PORT").send_keys(str(listener.port))
    d.find_element("name", "SAVE_CONNECTION").click()
    deadline = time.time() + 15
    while "selecteditem=" not in d.current_url and time.time() < deadline:
        time.sleep(0.1)
    match = re.search(r"selecteditem=(\{[0-9A-F-]{36}\})", urllib.parse.unquote(d.current_url))
    check(match is not None, "the test is saved: " + d.current_url)
    source = match.group(1)

    d.get(orl.base + "copylotsatests?count=3&selecteditem=" + urllib.parse.quote(source))
    confirm(d)
    target = urllib.parse.unquote(d.current_url)
    check("topitem=" + folder in target, "the copies open their folder: " + target)
    names = {}
    for row in d.find_elements(By.CSS_SELECTOR, "tr[data-guid]"):
        names[row.get_attribute("data-guid")] = row.text
    copies = [g for g, text in names.items() if re.search(r"switch - 00[234]", text)]
    check(len(copies) == 3, "three numbered copies are listed in the folder: %r" % sorted(names.values()))
    last = [g for g in copies if "switch - 004" in names[g]][0]
    check("selecteditem=" + last in target, "the last copy is selected")
    focus = d.find_elements(By.CSS_SELECTOR, 'tr.testlistfocus[data-guid="%s"]' % last)
    check(len(focus) == 1, "its row is highlighted")
    browser.assert_no_dialog("main page with the copies")
    browser.shot(out, "folder-copies.png")

    # The folder's maintenance: a weekly window over every whole day marks the tests inside it.
    d.get(orl.base + "main?selecteditem=" + urllib.parse.quote(folder))
    follow(d, d.find_element(By.CSS_SELECTOR, 'a.menuItem[href="maintenance?GUID=%s"]' % folder))
    check("Rack <7>" in d.find_element(By.TAG_NAME, "h1").text, "the maintenance page names the folder")
    check(len(d.find_elements(By.ID, "no-windows")) == 1, "the folder has no window yet")
    for day in range(7):
        d.find_element("name", "DAY_%d" % day).click()
    d.execute_script("arguments[0].value = '00:00'", d.find_element(By.ID, "START"))
    d.find_element(By.ID, "LENGTH").send_keys("1440")
    d.find_element(By.ID, "NOTE2").send_keys("racking <b>")
    follow(d, d.find_element(By.ID, "add-weekly"))
    rows = d.find_elements(By.CSS_SELECTOR, "#window-list tr.maintenance-window")
    check(len(rows) == 1, "the window is listed")
    check("racking <b>" in rows[0].text, "with its note as text")
    check(d.find_element(By.ID, "maintenance-now").text.startswith("In maintenance until"), "the folder is in maintenance")
    browser.assert_no_dialog("maintenance page")
    browser.shot(out, "maintenance.png")
    d.get(orl.base + "main?selecteditem=" + urllib.parse.quote(source) + "&topitem=" + urllib.parse.quote(folder))
    marked = d.find_elements(By.CSS_SELECTOR, 'tr[data-guid="%s"] .state-maintenance' % source)
    check(len(marked) == 1 and marked[0].text == "Maintenance", "a test in the folder is marked Maintenance")
    d.get(orl.base + "maintenance?GUID=" + urllib.parse.quote(folder))
    follow(d, d.find_element(By.CSS_SELECTOR, "#window-list tr.maintenance-window input[type=submit]"))
    check(len(d.find_elements(By.ID, "no-windows")) == 1, "the window is deleted")

    d.get(orl.base + "main?selecteditem=" + urllib.parse.quote(folder))
    follow(d, d.find_element(By.CSS_SELECTOR, 'a.menuItem[href="deleteconnection?GUID=%s"]' % folder))
    check("Rack <7>" in d.find_element(By.ID, "doomed-name").text, "the confirmation names the folder")
    browser.assert_no_dialog("delete confirmation")
    browser.shot(out, "folder-delete.png")
    d.find_element("name", "DELETE_CONNECTION").click()
    deadline = time.time() + 15  # the click posts the form; the browser follows the redirect
    while not d.current_url.startswith(orl.base + "main") and time.time() < deadline:
        time.sleep(0.1)
    d.get(orl.base + "main?closeup=1")
    listed = {r.get_attribute("data-guid") for r in d.find_elements(By.CSS_SELECTOR, "tr[data-guid]")}
    check(folder not in listed, "the folder is gone")
    tests = set(copies) | {source}
    check(tests <= listed, "its four tests are listed at the top level")
    feed = orl.feed()
    check(tests <= set(feed), "and are still monitored")
    browser.shot(out, "folder-removed.png")

    d.get(orl.base + "about")
    version = d.find_element(By.ID, "version").text
    check(re.fullmatch(r"\d+\.\d+\.\d+\.\d+", version) is not None, "the about page shows the version " + version)
    browser.assert_no_dialog("about page")
    browser.shot(out, "about.png")


# Paths the link walk never requests: they save, delete, copy, switch, run or restart something.
STATE_CHANGING = ("/toggleservice", "/toggleconnection", "/clearchartdata", "/clearallchartdata", "/restart",
                  "/savesettings", "/cleareverything", "/deleteconnection", "/deleteaction", "/copytest",
                  "/copylotsatests", "/checknow", "/checkallnow", "/savefolder")
MAX_WALK = 400


class LinkParser(html.parser.HTMLParser):
    """The a[href] targets of a page and the targets of window.open('…') in its links and scripts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []

    def handle_starttag(self, tag, attrs):
        if tag != "a":
            return
        href = dict(attrs).get("href")
        if not href:
            return
        if href.lower().startswith("javascript:"):
            self.links += re.findall(r"window\.open\('([^']+)'", href)
        else:
            self.links.append(href)

    def handle_data(self, data):
        self.links += re.findall(r"window\.open\('([^']+)'", data)


def fetch(orl, url):
    """(status, content type, body text) of a GET of url, redirects not followed."""

    class NoRedirect(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, *args, **kwargs):
            return None

    opener = urllib.request.build_opener(NoRedirect)
    try:
        with opener.open(urllib.request.Request(url), timeout=60) as reply:
            return reply.status, reply.headers.get("Content-Type", ""), reply.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type", ""), e.read().decode("utf-8", "replace")


def page_links(base_url, body):
    parser = LinkParser()
    parser.feed(body)
    return [urllib.parse.urljoin(base_url, link) for link in parser.links]


def walk_links(orl, starts):
    """Breadth-first over the same-origin links from starts (at most MAX_WALK URLs): {url: status} of
    every URL requested, the set of state-changing links seen and not followed, and the links leading
    elsewhere by the page they are on."""
    origin = urllib.parse.urlsplit(orl.base)
    seen, queue, statuses, skipped, outside = set(), [], {}, set(), {}
    for url in starts:
        if url not in seen:
            seen.add(url)
            queue.append(url)
    while queue and len(statuses) < MAX_WALK:
        url = queue.pop(0)
        status, ctype, body = fetch(orl, url)
        statuses[url] = status
        if status != 200 or not ctype.lower().startswith("text/html"):
            continue
        for link in page_links(url, body):
            parts = urllib.parse.urlsplit(link)
            if parts.scheme not in ("http", "https") or parts.netloc != origin.netloc:
                if parts.scheme not in ("javascript",):
                    outside.setdefault(url, set()).add(link)
                continue
            link = urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, parts.query, ""))
            if parts.path.lower().startswith(STATE_CHANGING):
                skipped.add(link)
                continue
            if link not in seen:
                seen.add(link)
                queue.append(link)
    return statuses, skipped, outside


def save_test_in_editor(browser, orl, kind, name, address, port=None, parent=None, fail_value=None):
    """A test saved through the editor; returns its GUID."""
    from selenium.webdriver.support.ui import Select

    d = browser.driver
    d.get(orl.base + "connection")
    Select(d.find_element("name", "COMM_TYPE")).select_by_visible_text(kind)
    if parent:
        Select(d.find_element("name", "PARENT_GUID")).select_by_visible_text(parent)
    for field, value in (("NAME", name), ("ADDRESS", address), ("PORT", port), ("INTERVAL", "1"),
                         ("FAILCON_VALUE", fail_value)):
        if value is None:
            continue
        element = d.find_element("name", field)
        element.clear()
        element.send_keys(str(value))
    d.find_element("name", "SAVE_CONNECTION").click()
    deadline = time.time() + 30  # the click posts the form; the browser follows the redirect
    while "selecteditem=" not in d.current_url and time.time() < deadline:
        time.sleep(0.1)
    match = re.search(r"selecteditem=(\{[0-9A-F-]{36}\})", urllib.parse.unquote(d.current_url))
    check(match is not None, "the %s test %r is saved: %s" % (kind, name, d.current_url))
    return match.group(1)


def run_links(orl, browser, out):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    d = browser.driver
    listener = Listener()
    peer = PageServer("127.0.0.1", page="<html><body>ok</body></html>")
    try:
        d.get(orl.base + "folder")
        name = d.find_element("name", "NAME")
        name.clear()
        name.send_keys("Rack 7")
        d.find_element("name", "SAVE_FOLDER").click()
        WebDriverWait(d, 30).until(lambda drv: drv.current_url.startswith(orl.base + "main"))
        folders = [r.get_attribute("data-guid") for r in d.find_elements(By.CSS_SELECTOR, "tr[data-guid]")
                   if "Rack 7" in r.text]
        check(len(folders) == 1, "the folder is listed")
        folder = folders[0]
        tcp = save_test_in_editor(browser, orl, "TCP", "switch", "127.0.0.1", listener.port, parent="Rack 7")
        web = save_test_in_editor(browser, orl, "HTTP", "web", "http://127.0.0.1:%d/" % peer.port)
        disk = save_test_in_editor(browser, orl, "Disk Space", "root disk", "/", fail_value="1")
        tests = (tcp, web, disk)

        # An e-mail notification of the TCP test.
        d.get(orl.base + "action?PARENT_GUID=" + urllib.parse.quote(tcp) + "&TYPE=FAIL")
        d.find_element("id", "USE_DEFAULT_FALSE").click()
        d.find_element("name", "DEFAULT_TARGET_OTHER").send_keys("ops@example.test")
        d.find_element("name", "SAVE_ACTION").click()
        WebDriverWait(d, 30).until(lambda drv: "selecteditem=" in drv.current_url)
        status, listing = orl.get("actionlist?GUID=" + urllib.parse.quote(tcp))
        action = re.search(r"action\?GUID=(\{[0-9A-F-]{36}\})", listing)
        check(action is not None, "the action is saved")

        deadline = time.time() + 90  # each test runs once at its save
        while time.time() < deadline:
            feed = orl.feed()
            if all(feed.get(g) not in (None,) for g in tests) and all(
                    "Not Tested" not in orl.get("main?selecteditem=" + urllib.parse.quote(g))[1] for g in tests):
                break
            time.sleep(0.5)

        status, details = orl.get("main?selecteditem=" + urllib.parse.quote(tcp))
        check("window.open('bigimage?selecteditem=" in details, "the details pane opens the big detail chart")
        check("width=840,height=720" in details, "the pop-up opens large enough for the 800 x 600 chart")

        quoted = [urllib.parse.quote(g) for g in tests]
        starts = [orl.base + "main", orl.base + "settings", orl.base + "help/VTP.htm", orl.base + "about",
                  orl.base + "downloadarea", orl.base + "folder?GUID=" + urllib.parse.quote(folder),
                  orl.base + "main?selecteditem=" + urllib.parse.quote(folder),
                  orl.base + "action?GUID=" + urllib.parse.quote(action.group(1))]
        for g in quoted:
            starts += [orl.base + "main?selecteditem=" + g, orl.base + "connection?GUID=" + g + "&FROM_MAIN=TRUE",
                       orl.base + "actionlist?GUID=" + g]
        statuses, skipped, outside = walk_links(orl, starts)
        log("  walked %d URLs, left %d state-changing links alone" % (len(statuses), len(skipped)))
        failed = sorted("%s -> %d" % (url, status) for url, status in statuses.items() if status != 200)
        check(not failed, "all %d URLs answer 200" % len(statuses) if not failed else
              "these of the %d URLs do not answer 200:\n    %s" % (len(statuses), "\n    ".join(failed)))
        for route in ("detailreport", "dailyavailabilitychart", "availabilitypercentagechart", "testcontinuitychart",
                      "testdetailchart", "bigimage", "bigpieimage", "help/tests.htm", "about"):
            check(any(urllib.parse.urlsplit(u).path == "/" + route for u in statuses), "the walk reached /" + route)
        check(any(urllib.parse.urlsplit(u).path.startswith("/toggleconnection") for u in skipped),
              "the walk saw the switch links and left them alone")
        own = ("/about", "/downloadarea", "/help/")
        elsewhere = {page: links for page, links in outside.items()
                     if urllib.parse.urlsplit(page).path.startswith(own)}
        check(not elsewhere, "the about, help and download pages link only inside the service: %r" % elsewhere)

        # The report of the TCP test, and its CSV.
        d.get(orl.base + "main?selecteditem=" + urllib.parse.quote(tcp))
        report = d.find_element(By.CSS_SELECTOR, 'a.menuItem[href^="detailreport?"]')
        check(report.text == "Detail Report", "the test menu has the detail report")
        d.get(report.get_attribute("href"))
        check("switch" in d.title, "the report is titled with the test: " + d.title)
        browser.assert_no_dialog("detail report")
        browser.shot(out, "links-report.png")
        csv_href = d.find_element(By.ID, "csv").get_attribute("href")
        status, ctype, body = fetch(orl, csv_href)
        check(status == 200 and ctype.startswith("text/csv"), "the CSV download answers as CSV: %d %s" % (status, ctype))
        check(body.startswith("Record,Time,State,Previous State,Value,Detail\r\n"), "the CSV starts with its header")
        check(body.count("\r\nvalue,") >= 1, "the CSV holds the test's measured values")

        for route in ("dailyavailabilitychart", "bigimage"):
            d.get(orl.base + route + "?selecteditem=" + urllib.parse.quote(tcp) + "&period=week")
            check(d.title == "switch - " + ("Daily Availability" if route.startswith("daily") else "Recent Test Detail"),
                  "the big chart is titled with the test and the chart: " + d.title)
            image = d.find_element(By.CSS_SELECTOR, "img")
            size = d.execute_script("return [arguments[0].naturalWidth, arguments[0].naturalHeight];", image)
            check(size == [800, 600], "the chart image loads at 800 x 600: %r" % size)
            browser.shot(out, "links-%s.png" % route)

        status, ctype, body = fetch(orl, orl.base + "favicon.ico")
        check(status == 200 and ctype.startswith("image/"), "/favicon.ico is served as an image: %d %s" % (status, ctype))
    finally:
        peer.close()


def run_tokens(orl, browser, out):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    d = browser.driver
    d.get(orl.base + "settings")
    follow(d, d.find_element(By.ID, "api-tokens-link"))
    check(d.current_url.startswith(orl.base + "apitokens"), "the settings lead to the token page")
    name = "<i>scraper</i>"
    d.find_element(By.ID, "TOKEN_NAME").send_keys(name)
    Select(d.find_element(By.ID, "TOKEN_RIGHT")).select_by_value("write")
    follow(d, d.find_element(By.ID, "create-token"))
    token = d.find_element(By.ID, "new-token-value").text.strip()
    check(token.startswith("orl_") and len(token) == 59, "the new token is shown")
    check("not shown again" in d.page_source, "with the note that it is not shown again")
    check(name in d.find_element(By.ID, "token-list").text, "the list names it as typed, not as markup")
    browser.assert_no_dialog("token page")
    browser.shot(out, "tokens-created.png")

    bearer = {"Authorization": "Bearer " + token}
    status, body = orl.get("api/v1/tests", headers=bearer)
    check(status != 401, "the token opens /api/v1/ (status %d)" % status)
    status, _ = orl.get("metrics", headers=bearer)
    check(status != 401, "the token opens /metrics (status %d)" % status)
    status, body = orl.get("api/v1/tests", headers={"Authorization": "Bearer orl_" + "A" * 55})
    check(status == 401 and body.startswith("{"), "an unknown token gets 401 in JSON")

    d.get(orl.base + "apitokens")
    check(token[4:] not in d.page_source, "the token is not shown again")
    follow(d, d.find_element(By.LINK_TEXT, "Revoke"))
    check("Revoke the token" in d.find_element(By.ID, "confirm-question").text, "revoking asks first")
    status, _ = orl.get("api/v1/tests", headers=bearer)
    check(status != 401, "the confirmation page revoked nothing")
    confirm(d)
    check(d.current_url.startswith(orl.base + "apitokens"), "back on the token page")
    check(d.find_elements(By.ID, "no-tokens"), "the list is empty")
    status, _ = orl.get("api/v1/tests", headers=bearer)
    check(status == 401, "the revoked token is refused")
    browser.assert_no_dialog("token page after revoking")


def no_sideways_scroll(driver):
    return driver.execute_script(
        "return document.documentElement.scrollWidth <= window.innerWidth + 1;")


def run_live(orl, browser, out):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    d = browser.driver
    d.get(orl.base + "main")
    empty = d.find_elements(By.CSS_SELECTOR, "tr.emptylist a")
    check(len(empty) == 1 and empty[0].text == "Add your first test", "an empty list offers the first test")
    follow(d, empty[0])
    check(d.current_url.startswith(orl.base + "connection"), "it leads to the editor: " + d.current_url)

    listener = Listener()
    port = listener.port
    Select(d.find_element("name", "COMM_TYPE")).select_by_visible_text("TCP")
    d.find_element("name", "NAME").clear()
    d.find_element("name", "NAME").send_keys("live tcp")
    d.find_element("name", "ADDRESS").clear()
    d.find_element("name", "ADDRESS").send_keys("127.0.0.1")
    d.find_element("name", "PORT").clear()
    d.find_element("name", "PORT").send_keys(str(port))
    d.find_element("name", "SAVE_CONNECTION").click()
    deadline = time.time() + 30  # the click posts the form; the browser follows the redirect
    while "selecteditem=" not in d.current_url and time.time() < deadline:
        time.sleep(0.1)
    match = re.search(r"selecteditem=(\{[0-9A-F-]{36}\})", urllib.parse.unquote(d.current_url))
    check(match is not None, "Save Test goes to the main page: " + d.current_url)
    guid = match.group(1)
    WebDriverWait = __import__("selenium.webdriver.support.ui", fromlist=["WebDriverWait"]).WebDriverWait
    WebDriverWait(d, 30).until(lambda drv: drv.execute_script("return document.readyState") == "complete")
    browser.audit(again=True)
    d.execute_script("window.liveMarker = 'kept';")
    took = wait_for_word(d, guid, "Up", 20)
    check(True, "the new test shows its first result, Up, after %.1f s without a reload" % took)
    check(d.find_element(By.ID, "pane-status").find_element(By.CSS_SELECTOR, "span.state").text == "Up",
          "the selected test's pane says Up")

    listener.close()
    orl.get("checknow?selecteditem=" + urllib.parse.quote(guid))  # the next run, now rather than in a minute
    took = wait_for_word(d, guid, "Down", 10)
    check(True, "the row turned Down %.1f s after the listener stopped" % took)
    check(d.execute_script("return window.liveMarker;") == "kept", "the page was not reloaded")
    check(d.find_element(By.ID, "pane-status").find_element(By.CSS_SELECTOR, "span.state").text == "Down",
          "the pane says Down too")
    check("refused" in d.find_element(By.ID, "pane-lasterror").text.lower(),
          "and shows the new detail text: %r" % d.find_element(By.ID, "pane-lasterror").text)
    browser.audit(again=True)
    browser.shot(out, "live-down-1366-light.png")

    listener = Listener(port)
    orl.get("checknow?selecteditem=" + urllib.parse.quote(guid))
    took = wait_for_word(d, guid, "Up", 10)
    check(True, "the row turned Up again %.1f s after the listener was back" % took)
    check(d.execute_script("return window.liveMarker;") == "kept", "still the same page")
    check(d.execute_script("return window.orlLive && window.orlLive.polls > 0;"), "the page polled /status.json")

    # Screenshots: wide and phone, light and dark.
    for width, height in ((1366, 800), (390, 844)):
        d.set_window_size(width, height)
        for scheme in ("light", "dark"):
            d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                              {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
            time.sleep(0.3)
            check(no_sideways_scroll(d), "main page at %d px (%s) does not scroll sideways" % (width, scheme))
            browser.shot(out, "live-%d-%s.png" % (width, scheme))
            if scheme == "dark":
                browser.audit(again=True)
        if width == 390:
            row = d.find_element(By.CSS_SELECTOR, 'tr[data-guid="%s"]' % guid)
            check(row.value_of_css_property("display") == "block", "at 390 px each test is a block")
            check(row.find_element(By.CSS_SELECTOR, "span.state").is_displayed(), "with its state word shown")
            for path in ("connection?GUID=" + urllib.parse.quote(guid), "settings", "about", "help/VTP.htm"):
                d.get(orl.base + path)
                check(no_sideways_scroll(d), "%s at 390 px does not scroll sideways" % path)
            d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                              {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
            d.get(orl.base + "connection?GUID=" + urllib.parse.quote(guid))
            browser.audit(again=True)
            browser.shot(out, "live-editor-390-dark.png")
    d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
    d.set_window_size(1280, 800)
    listener.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--part", choices=("editor", "main", "crosssite", "actions", "settings", "pickers", "folders",
                                           "links", "tokens", "https", "live"),
                        required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for tool in ("/usr/bin/chromium", "/usr/bin/chromedriver"):
        if not os.access(tool, os.X_OK):
            log("FAILED: %s is missing; scripts/deps.sh installs chromium and chromium-driver" % tool)
            return 1
    workdir = tempfile.mkdtemp(prefix="orl-browser-")
    orl = browser = None
    code = 1
    try:
        orl = Orl(args.stage, workdir, PART_SETTINGS.get(args.part, dict)(),
                  PART_ENV[args.part](workdir) if args.part in PART_ENV else None)
        browser_args = ()
        if args.part == "https":
            port = https_port(workdir)
            fingerprint, spki = served_certificate_pins(port)
            logged = re.findall(r"SHA-256 fingerprint ([0-9A-F:]{95})", orl.output())
            check(logged and logged[-1] == fingerprint, "the served certificate is the one ORL logged")
            orl.https_base = "https://127.0.0.1:%d/" % port
            # Exactly this key is accepted; any other certificate error still stops the browser.
            browser_args = ("--ignore-certificate-errors-spki-list=" + spki,)
        browser = Browser(workdir, browser_args)
        browser.axe = load_axe()
        browser.origin = orl.base
        log("part %s against %s" % (args.part, orl.base))
        {"editor": run_editor, "main": run_main, "crosssite": run_crosssite,
         "actions": run_actions, "settings": run_settings, "pickers": run_pickers,
         "folders": run_folders, "links": run_links, "tokens": run_tokens,
         "https": run_https, "live": run_live}[args.part](orl, browser, args.out)
        browser.assert_accessible()
        log("PASSED: " + args.part)
        code = 0
    except Exception:
        traceback.print_exc()
        if browser:
            try:
                browser.shot(args.out, "failure-%s.png" % args.part)
            except Exception:
                pass
        if orl:
            log("ORL output:\n" + orl.output())
        log("FAILED: " + args.part)
        code = 1
    finally:
        if browser:
            browser.quit()
        if orl:
            orl.stop()
        shutil.rmtree(workdir, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
