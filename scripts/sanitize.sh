#!/usr/bin/env bash
# Builds the module and the C++ tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/sanitize, then runs both test suites
# against that build. Fails when a test fails or a sanitizer reports anything.
# Arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
venv=${VIRTUAL_ENV:-$PWD/.venv}
[ -x "$venv/bin/python" ] || bash scripts/install.sh
python=$venv/bin/python
export PATH=$venv/bin:$PATH
build=$PWD/build/sanitize
reports=$build/reports

flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_TESTS=ON \
  -DPython_EXECUTABLE="$python" -Dpybind11_DIR="$("$python" -m pybind11 --cmakedir)" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)"

# Reports go to files (one per process, child interpreters included) so that
# neither pytest's capture nor a test that expects a crash can swallow them.
rm -rf "$reports"
mkdir -p "$reports"
# The interpreter leaks by design, so leak detection would only report it.
export ASAN_OPTIONS="detect_leaks=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" || status=$?
# The interpreter is not instrumented: the sanitizer runtime has to be loaded
# first, and libstdc++ with it so that C++ exceptions thrown in the module
# unwind through the runtime's interceptors instead of aborting.
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
  PYTHONPATH="$build" "$python" -m pytest -p no:cacheprovider "$@" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "=== $report"
    cat "$report"
  done
  echo "scripts/sanitize.sh: sanitizer reports above" >&2
  status=1
fi
exit "$status"
