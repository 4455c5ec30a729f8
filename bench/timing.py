"""The one timer every benchmark script uses (scripts run from bench/, so it imports directly)."""
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def timed(fn):
    """Runs fn() once; returns (seconds, result)."""
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def run_worker(script, args, module_dir=None):
    """Runs `script --worker *args OUT` in a fresh process, from a folder holding no module, with the module of
    module_dir (an earlier build) first on the path when given. The worker prints a JSON object as its last line
    and saves an array to OUT; returns both."""
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = os.path.abspath(module_dir)
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "result.npy")
        done = subprocess.run([sys.executable, os.path.abspath(script), "--worker", *map(str, args), out], env=env,
                              cwd=folder, check=True, capture_output=True, text=True)
        return json.loads(done.stdout.splitlines()[-1]), np.load(out)
