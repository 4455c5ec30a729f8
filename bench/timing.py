"""The one timer every benchmark script uses (scripts run from bench/, so it imports directly)."""
import json
import os
import resource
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


def process_cpu():
    """CPU seconds of the whole process so far, every thread's."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed_with_cpu(fn, settle=0.03):
    """Runs fn() once; returns (seconds, cpu_seconds, result). The CPU time is
    the process's, from the call's start to `settle` seconds after its end, so
    that what threads left waiting by the call burn (OpenMP's idle threads
    spin for milliseconds) counts as the call's."""
    cpu = process_cpu()
    start = time.perf_counter()
    result = fn()
    seconds = time.perf_counter() - start
    time.sleep(settle)
    return seconds, process_cpu() - cpu, result


def default_beside_one(run, repeats, warm_up=3):
    """run(n_threads) at the default count (0) and on one thread, alternately,
    `repeats` times each, after `warm_up` calls of each (the library's loops
    learn from their first runs how many threads their work pays for):
    {0: [(seconds, cpu_seconds), ...], 1: [...]}. Alternating keeps both under
    the same load."""
    for _ in range(warm_up):
        run(0)
        run(1)
    runs = {0: [], 1: []}
    for _ in range(repeats):
        for n_threads in (0, 1):
            seconds, cpu, _ = timed_with_cpu(lambda: run(n_threads))
            runs[n_threads].append((seconds, cpu))
    return runs


def describe_default_beside_one(runs):
    """One line: wall time median and range at the default count and on one
    thread, the speed-up of the medians, and the CPU time of the default
    against one thread's (medians)."""
    wall = {c: [r[0] for r in runs[c]] for c in runs}
    cpu = {c: np.median([r[1] for r in runs[c]]) for c in runs}
    speed_up = np.median(wall[1]) / np.median(wall[0])
    return (f"default {np.median(wall[0]) * 1e3:8.2f} ms ({min(wall[0]) * 1e3:.2f}-{max(wall[0]) * 1e3:.2f}), "
            f"1 thread {np.median(wall[1]) * 1e3:8.2f} ms ({min(wall[1]) * 1e3:.2f}-{max(wall[1]) * 1e3:.2f}): "
            f"{speed_up:5.2f}x; CPU {cpu[0] * 1e3:7.1f} ms against {cpu[1] * 1e3:6.1f} ms "
            f"({cpu[0] / cpu[1]:4.2f}x)")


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
