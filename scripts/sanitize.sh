#!/usr/bin/env bash
# Builds the module and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/sanitize and runs both test suites
# against that build; then builds the C++ tests with ThreadSanitizer in
# build/sanitize-thread and runs them. Fails when a test fails or a sanitizer
# reports anything. Arguments go to pytest.
#   scripts/sanitize.sh --thread   the ThreadSanitizer run alone
# JOBS sets the number of parallel compiles and tests (default: all cores).
# One test is left out of the AddressSanitizer run, as too slow there:
# tests/test_guide.py::test_the_guide_runs_as_one_script, the whole guide run
# as a script (its 20-step PPMT and its Dask cluster of worker processes, each
# a fresh instrumented interpreter) takes longer than its 900 s timeout; the
# same blocks run one by one in test_guide_block, which stays in.
# ThreadSanitizer runs over the C++ tests only: the threaded paths (the
# parallel loop, the least-squares evaluation team, the FFT, the simulators
# and ensembles, the printing sink) are all reached there, while an
# uninstrumented interpreter would have to load the runtime first and would
# report its own threads. The OpenMP runtime is not instrumented either:
# src/core/parallel.hpp tells the sanitizer of the start and end of each
# team, and scripts/tsan.supp silences what remains inside the runtimes.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${VIRTUAL_ENV:-$PWD/.venv}
[ -x "$venv/bin/python" ] || bash scripts/install.sh
python=$venv/bin/python
export PATH=$venv/bin:$PATH
jobs=${JOBS:-$(nproc)}

configure() {  # build folder, sanitizer flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_TESTS=ON \
    -DPython_EXECUTABLE="$python" -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" \
    -DCMAKE_CXX_FLAGS="$2" -DCMAKE_EXE_LINKER_FLAGS="$2" -DCMAKE_SHARED_LINKER_FLAGS="$2" \
    -DCMAKE_MODULE_LINKER_FLAGS="$2" >/dev/null
}

# Prints every report of the folder; fails when there is one.
check_reports() {
  if [ -n "$(ls -A "$1")" ]; then
    for report in "$1"/*; do
      echo "=== $report"
      cat "$report"
    done
    echo "scripts/sanitize.sh: sanitizer reports above" >&2
    return 1
  fi
}

address_run() {
  local build=$PWD/build/sanitize
  local reports=$build/reports
  configure "$build" "-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cmake --build "$build" -j "$jobs"

  # Reports go to files (one per process, child interpreters included) so that
  # neither pytest's capture nor a test that expects a crash can swallow them.
  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  # The interpreter leaks by design, so leak detection would only report it.
  ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan" UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" \
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" || status=$?
  # The interpreter is not instrumented: the sanitizer runtime has to be loaded
  # first, and libstdc++ with it so that C++ exceptions thrown in the module
  # unwind through the runtime's interceptors instead of aborting.
  ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan" UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan" \
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
    PYTHONPATH="$build" "$python" -m pytest -p no:cacheprovider \
    --deselect tests/test_guide.py::test_the_guide_runs_as_one_script "$@" || status=$?
  check_reports "$reports" || status=1
  return "$status"
}

thread_run() {
  local build=$PWD/build/sanitize-thread
  local reports=$build/reports
  configure "$build" "-fsanitize=thread -fno-omit-frame-pointer"
  # The C++ test programs alone, one per subsystem.
  local targets=()
  for folder in tests/cpp/*/; do targets+=("kestrune_$(basename "$folder")_tests"); done
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"

  rm -rf "$reports"
  mkdir -p "$reports"
  local status=0
  TSAN_OPTIONS="log_path=$reports/tsan:suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1" \
    ctest --test-dir "$build" --output-on-failure --parallel "$jobs" || status=$?
  check_reports "$reports" || status=1
  return "$status"
}

status=0
if [ "${1:-}" = "--thread" ]; then
  thread_run || status=$?
else
  address_run "$@" || status=$?
  thread_run || status=1
fi
exit "$status"
