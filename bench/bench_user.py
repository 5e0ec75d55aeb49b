"""A throwaway user for the Python benchmarks: ZvApi needs a login."""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def bench_auth():
    """The "user,password" text of a user in the store named by ZELVAR2_USERS; makes both when unset."""
    if os.environ.get("ZELVAR2_USERS"):
        return os.environ.get("BENCH_AUTH", "bench,bench-password")
    folder = tempfile.mkdtemp()
    os.environ["ZELVAR2_USERS"] = os.path.join(folder, "users.json")
    subprocess.run([sys.executable, str(ROOT / "tools" / "zvuser"), "add", "bench"], input="bench-password\n",
                   text=True, check=True, capture_output=True)
    return "bench,bench-password"
