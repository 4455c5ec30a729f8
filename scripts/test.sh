#!/usr/bin/env bash
# Runs the C++ unit tests of the installed build, then the Python test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --test-dir build/wheel --output-on-failure --parallel "$(nproc)"
python3 -m pytest -q tests
