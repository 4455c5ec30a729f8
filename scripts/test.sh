#!/usr/bin/env bash
# Runs the C++ unit tests of the build that scripts/install.sh made, then the
# Python test suite, both with the project's environment (.venv, or the active
# one when VIRTUAL_ENV is set). Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${VIRTUAL_ENV:-$PWD/.venv}
"$venv/bin/ctest" --test-dir build/wheel --output-on-failure --parallel "$(nproc)"
"$venv/bin/python" -m pytest "$@"
