"""Golden backtests: example strategies over fixed ranges, their printed trade lists and report
lines kept in this folder (<name>.txt) with a SHA-256 each (<name>.sha256).

A golden is one line of GOLDENS: name, script (from the repository root), arguments.

Check:       PYTHONPATH=build/python python tests/golden/goldens.py [NAME...]
Regenerate:  make goldens   (or: PYTHONPATH=build/python python tests/golden/goldens.py --regenerate [NAME...])
A change that moves a golden regenerates it in the same commit and says why.
"""

import argparse
import hashlib
import os
import re
import secrets
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]

GOLDENS = [
    ("ma_crossover", "examples/ma_crossover.py", ["--backtest", "2024-06-03", "2024-06-14"]),
    ("target_pos_channel", "tests/golden/strategies/target_pos_channel.py", ["2024-06-03", "2024-06-07"]),
]

# A simulated account's default id is made at run time: notices name it by a placeholder.
_ACCOUNT = re.compile(r"账户([ :])\d+")


def normalise(text: str) -> str:
    return "".join(_ACCOUNT.sub(r"账户\1<account>", line) + "\n" for line in text.splitlines())


def digest(text: str) -> str:
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def run(script: str, args, python: str = sys.executable, timeout: float = 600) -> str:
    """The normalised standard output of `script args` run as a throwaway user."""
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        users = os.path.join(folder, "users.json")
        password = secrets.token_urlsafe(18)
        env = dict(os.environ, ZELVAR2_USERS=users, ZELVAR2_DEMO_USER="golden", ZELVAR2_DEMO_PASSWORD=password,
                   TZ="UTC")
        subprocess.run([python, str(ROOT / "tools" / "zvuser"), "add", "golden"], input=password + "\n", env=env,
                       text=True, check=True, capture_output=True)
        script_path = ROOT / script
        proc = subprocess.run([python, str(script_path)] + list(args), cwd=script_path.parent, env=env,
                              capture_output=True, text=True, timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError(f"{script} {' '.join(args)} exited with {proc.returncode}:\n{proc.stderr[-4000:]}")
    return normalise(proc.stdout)


def first_difference(expected: str, actual: str):
    """None when equal, else (1-based line number, expected line, actual line); a missing line is None."""
    a, b = expected.splitlines(), actual.splitlines()
    for i in range(max(len(a), len(b))):
        left = a[i] if i < len(a) else None
        right = b[i] if i < len(b) else None
        if left != right:
            return i + 1, left, right
    return None


def paths(name: str):
    return HERE / f"{name}.txt", HERE / f"{name}.sha256"


def stored(name: str) -> str:
    text_path, _ = paths(name)
    return text_path.read_text(encoding="utf-8")


def stored_hash(name: str) -> str:
    _, hash_path = paths(name)
    return hash_path.read_text(encoding="utf-8").split()[0]


def write(name: str, text: str) -> None:
    text_path, hash_path = paths(name)
    text_path.write_text(text, encoding="utf-8")
    hash_path.write_text(f"{digest(text)}  {text_path.name}\n", encoding="utf-8")


def main() -> int:
    parser = argparse.ArgumentParser(description="Check or regenerate the golden backtests.")
    parser.add_argument("--regenerate", action="store_true", help="rerun and overwrite the golden files")
    parser.add_argument("names", nargs="*", help="goldens to handle (default: all)")
    options = parser.parse_args()
    table = {name: (script, args) for name, script, args in GOLDENS}
    unknown = [n for n in options.names if n not in table]
    if unknown:
        parser.error(f"unknown golden(s): {', '.join(unknown)}; known: {', '.join(table)}")
    failed = 0
    for name in options.names or table:
        script, args = table[name]
        text = run(script, args)
        if options.regenerate:
            write(name, text)
            print(f"{name}: {len(text.splitlines())} lines, sha256 {digest(text)}")
            continue
        difference = first_difference(stored(name), text)
        if difference is None and digest(text) == stored_hash(name):
            print(f"{name}: same")
        else:
            failed = 1
            print(f"{name}: differs at line {difference[0] if difference else '?'}\n  golden: {difference and difference[1]!r}"
                  f"\n  now:    {difference and difference[2]!r}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
