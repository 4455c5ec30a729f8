"""Session set-up for the test suite; the oracles the test files share live
in oracles.py, the fixtures each file needs beside its tests."""
import os
import subprocess
import sys

import pytest

# The numpy oracles solve many small systems; BLAS threads would only fight
# the library's OpenMP workers for the cores (set before numpy loads BLAS).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

HERE = os.path.dirname(os.path.abspath(__file__))


def _text(output):
    if output is None:
        return ""
    return output.decode(errors="replace") if isinstance(output, bytes) else output


@pytest.fixture(scope="session")
def run_python():
    """Runs Python code in a child interpreter and returns the finished process
    (stdout and stderr as text). What the library prints through C++ streams,
    and whatever could hang or end the process, is watched from outside.

    The child's search path starts with the directory of the module under
    test and this directory (the test files and their oracles), then the
    parent's. `code` is a program's text, or the path of a script to run as
    a user would; `env` is laid over the environment (None removes a
    variable) and `preexec_fn` runs in the child before it starts (a
    resource limit, say). A child that fails or outlives its timeout fails
    the test with its code and output.
    """
    import kestrune

    module_dir = os.path.dirname(os.path.abspath(kestrune.__file__))
    if os.path.basename(kestrune.__file__).startswith("__init__."):
        module_dir = os.path.dirname(module_dir)  # a package: its parent is what goes on the path
    path = os.pathsep.join(dict.fromkeys([module_dir, HERE] + [p for p in sys.path if p]))

    def run(code, *args, timeout=120, env=None, preexec_fn=None):
        command = [sys.executable, str(code), *args] if isinstance(code, os.PathLike) else \
            [sys.executable, "-c", code, *args]
        child_env = dict(os.environ, PYTHONPATH=path)
        for name, value in (env or {}).items():
            if value is None:
                child_env.pop(name, None)
            else:
                child_env[name] = value
        try:
            result = subprocess.run(command, cwd=HERE, env=child_env, capture_output=True, text=True,
                                    timeout=timeout, preexec_fn=preexec_fn)
        except subprocess.TimeoutExpired as e:
            result = e
        if isinstance(result, subprocess.TimeoutExpired):
            pytest.fail(f"the child did not finish within {timeout} s\n--- code\n{code}\n--- stdout\n"
                        f"{_text(result.stdout)}\n--- stderr\n{_text(result.stderr)}", pytrace=False)
        if result.returncode != 0:
            pytest.fail(f"the child exited with code {result.returncode}\n--- code\n{code}\n--- stdout\n"
                        f"{result.stdout}\n--- stderr\n{result.stderr}", pytrace=False)
        return result

    return run
