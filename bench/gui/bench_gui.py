#!/usr/bin/env python3
"""GUI server under load: N websocket clients against a running backtest for S seconds.

Each client asks for a frame again as soon as it got one. Reports the frames delivered, the
errors (handshake, connection or frame failures: must be 0) and the CPU time of the GUI thread
("zv-gui") and of the whole strategy process.

  PYTHONPATH=build/python python bench/gui/bench_gui.py [--clients 100] [--seconds 60]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "python"))
import ws_client  # noqa: E402

STRATEGY = """
import datetime as dt, os, zelvar2
api = zelvar2.ZvApi(zelvar2.ZvSim(10_000_000), auth=os.environ["BENCH_AUTH"],
                    backtest=zelvar2.ZvBacktest(dt.date(2021, 1, 4), dt.date(2021, 4, 30)), web_gui=":0")
symbol = "SHFE.cu2105"
quote = api.get_quote(symbol)
ticks = api.get_tick_serial(symbol)  # the clock steps tick by tick: a long-running backtest
steps = 0
side = "BUY"
try:
    while True:
        api.wait_update()
        steps += 1
        if steps % 500 == 0 and quote.ask_price1 == quote.ask_price1:
            api.insert_order(symbol, side, "OPEN", 1, quote.ask_price1 if side == "BUY" else quote.bid_price1)
            side = "SELL" if side == "BUY" else "BUY"
except zelvar2.BacktestFinished:
    pass
"""


def cpu_seconds(pid, tid=None):
    path = f"/proc/{pid}/task/{tid}/stat" if tid else f"/proc/{pid}/stat"
    fields = Path(path).read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def gui_thread(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        if Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip() == "zv-gui":
            return tid
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()

    tmp = tempfile.mkdtemp()
    env = dict(os.environ, ZELVAR2_USERS=os.path.join(tmp, "users.json"), PYTHONUNBUFFERED="1",
               BENCH_AUTH="bench,bench password")
    subprocess.run([sys.executable, str(ROOT / "tools" / "zvuser"), "add", "bench"], input="bench password\n",
                   env=env, check=True, capture_output=True, text=True)
    proc = subprocess.Popen([sys.executable, "-c", STRATEGY], env=env, stdout=subprocess.PIPE, text=True)
    port = None
    for line in proc.stdout:
        if "http://127.0.0.1:" in line:
            port = int(line.split("http://127.0.0.1:")[1].split()[0])
            break
    threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
    tid = None
    for _ in range(100):  # the thread starts right after the address is printed
        tid = gui_thread(proc.pid)
        if tid:
            break
        time.sleep(0.05)
    if tid is None:
        print("no GUI thread found")
        proc.kill()
        return 1

    frames = [0] * args.clients
    errors = [0] * args.clients
    first_error = []
    stop = time.monotonic() + args.seconds

    def client(i):
        try:
            ws = ws_client.WebSocket(port, origin=f"http://127.0.0.1:{port}")
        except Exception as e:
            errors[i] += 1
            first_error.append(repr(e))
            return
        while time.monotonic() < stop:
            try:
                json.loads(ws.recv(timeout=1))
                frames[i] += 1
                ws.send("peek")
            except socket.timeout:
                continue
            except Exception as e:
                errors[i] += 1
                first_error.append(repr(e))
                return
        ws.close()

    gui_cpu0, proc_cpu0, t0 = cpu_seconds(proc.pid, tid), cpu_seconds(proc.pid), time.monotonic()
    threads = [threading.Thread(target=client, args=(i,)) for i in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - t0
    gui_cpu, proc_cpu = cpu_seconds(proc.pid, tid) - gui_cpu0, cpu_seconds(proc.pid) - proc_cpu0
    finished_early = proc.poll() is not None
    proc.terminate()
    proc.wait(timeout=30)

    print(f"clients {args.clients}, {wall:.1f} s: frames {sum(frames)} ({sum(frames) / wall:.1f}/s, "
          f"min per client {min(frames)}, max {max(frames)}), errors {sum(errors)}")
    print(f"CPU: GUI thread {gui_cpu:.2f} s ({100 * gui_cpu / wall:.1f}% of one core), "
          f"whole process {proc_cpu:.2f} s ({100 * proc_cpu / wall:.1f}%)"
          + ("; the backtest ended during the run" if finished_early else ""))
    if first_error:
        print("first error:", first_error[0])
    return 1 if sum(errors) else 0


if __name__ == "__main__":
    sys.exit(main())
