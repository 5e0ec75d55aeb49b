"""A real browser on the GUI server: headless Chromium opens a test page served from
ZELVAR2_WEB_PATH, the page connects to "/ws" and writes the first frame's account balance into
itself; the test reads the page's DOM back over the browser's debugging protocol."""

import json
import os
import shutil
import subprocess
import time
import urllib.request

import pytest

from test_web_gui import BACKTEST, Scenario, env, free_port  # noqa: F401 (fixture)
from slowdown import scaled
import ws_client

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")

PAGE = """<!doctype html>
<html><body><div id="balance">pending</div>
<script>
const ws = new WebSocket("ws://" + location.host + "/ws");
ws.onmessage = (e) => {
  const doc = JSON.parse(e.data).data[0];
  const key = Object.keys(doc.trade)[0];
  document.getElementById("balance").textContent = String(doc.trade[key].accounts.CNY.balance);
  ws.close();
};
</script></body></html>
"""


def start_chromium(url, profile):
    port = free_port()
    # The browser is a tool here: a sanitizer runtime preloaded for the module stays out of it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    proc = subprocess.Popen([CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             f"--user-data-dir={profile}", f"--remote-debugging-port={port}", url],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return proc, port


def page_socket(debug_port, proc, deadline):
    """The debugging websocket of the first page, once the browser answers."""
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{debug_port}/json/list", timeout=5) as r:
                pages = [p for p in json.load(r) if p.get("type") == "page"]
        except OSError:
            pages = []
        if pages:
            path = pages[0]["webSocketDebuggerUrl"].split(str(debug_port), 1)[1]
            return ws_client.WebSocket(debug_port, path=path, host=f"127.0.0.1:{debug_port}")
        time.sleep(0.1)
    return None


def evaluate(ws, expression, ident):
    ws.send(json.dumps({"id": ident, "method": "Runtime.evaluate",
                        "params": {"expression": expression, "returnByValue": True}}))
    while True:
        reply = json.loads(ws.recv(timeout=10))
        if reply.get("id") == ident:
            return reply["result"]["result"].get("value")


@pytest.mark.skipif(CHROMIUM is None, reason="Chromium is not installed (the Makefile's apt step installs it)")
def test_a_browser_page_shows_the_account_balance_of_the_first_frame(env, tmp_path):  # noqa: F811
    web = tmp_path / "web"
    web.mkdir()
    (web / "index.html").write_text(PAGE)
    env = dict(env, ZELVAR2_WEB_PATH=str(web))
    s = Scenario(env, BACKTEST.format(web_gui=":0") +
                 'emit(api.get_account().balance)\nsys.stdin.readline()\napi.close()\n')
    browser = None
    try:
        port = s.port()
        balance = s.value()
        browser, debug_port = start_chromium(f"http://127.0.0.1:{port}/", tmp_path / "profile")
        deadline = time.monotonic() + scaled(60)
        ws = page_socket(debug_port, browser, deadline)
        if ws is None:
            pytest.skip("Chromium could not start a headless page in this sandbox")
        shown = "pending"
        ident = 0
        while shown in ("pending", None) and time.monotonic() < deadline:
            ident += 1
            shown = evaluate(ws, 'document.getElementById("balance") && '
                                 'document.getElementById("balance").textContent', ident)
            if shown in ("pending", None):
                time.sleep(0.1)
        dom = evaluate(ws, "document.documentElement.outerHTML", ident + 1)
        ws.close()
        assert f'<div id="balance">{shown}</div>' in dom
        assert float(shown) == balance
        s.send("quit")
    finally:
        if browser is not None:
            browser.terminate()
            try:
                browser.wait(timeout=30)
            except subprocess.TimeoutExpired:
                browser.kill()
        rc, err = s.finish()
    assert rc == 0, err
