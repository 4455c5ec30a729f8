#!/usr/bin/env bash
# Runs every benchmark of this folder in turn, with the project's environment
# (.venv, or the active one when VIRTUAL_ENV is set) as scripts/install.sh
# leaves it. Stops at the first benchmark that fails, an agreement check included.
set -euo pipefail
cd "$(dirname "$0")/.."
python=${VIRTUAL_ENV:-$PWD/.venv}/bin/python
for bench in bench/bench_*.py; do
  echo "=== $bench"
  "$python" "$bench"
done
