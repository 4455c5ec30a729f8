"""The one timer every benchmark script uses (scripts run from bench/, so it imports directly)."""
import time


def timed(fn):
    """Runs fn() once; returns (seconds, result)."""
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result
