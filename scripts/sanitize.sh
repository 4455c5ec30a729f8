#!/usr/bin/env bash
# Builds the module and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/sanitize and runs both test suites
# against that build; then builds the C++ tests with ThreadSanitizer in
# build/sanitize-thread and runs them. Fails when a test fails or a sanitizer
# reports anything. Arguments go to pytest.
#   scripts/sanitize.sh --thread   the ThreadSanitizer run alone
# JOBS sets the number of parallel compiles and tests (default: all cores).
# Every test runs under AddressSanitizer but one (the guide as one script,
# the slowest, takes under a minute):
# tests/test_process_state.py::test_children_forked_while_another_thread_plans_ffts_make_ffts
# forks again and again while other threads allocate, and the sanitizer's own
# allocator (GCC 12's) takes no lock across fork, so a child forked while
# another thread is inside malloc inherits the allocator's lock held and hangs
# in its first allocation. glibc's malloc makes fork safe; the test runs in
# every other run of the suite. For the same reason the C++ test
# KernelTable.AChildForkedWhileATableIsBuiltBuildsTablesOfItsOwn skips itself
# in a build with AddressSanitizer.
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
    --deselect tests/test_process_state.py::test_children_forked_while_another_thread_plans_ffts_make_ffts \
    "$@" || status=$?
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
