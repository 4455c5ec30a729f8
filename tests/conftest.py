"""Session set-up for the test suite; the oracles the test files share live
in oracles.py, the fixtures each file needs beside its tests."""
import os

# The numpy oracles solve many small systems; BLAS threads would only fight
# the library's OpenMP workers for the cores (set before numpy loads BLAS).
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
