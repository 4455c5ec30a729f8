#!/usr/bin/env bash
# Sets up everything kestrune needs on a Debian machine: the Debian packages of
# the build, a Python virtual environment (.venv made from python3, or the
# active one when VIRTUAL_ENV is set) holding the build tools and the test and
# bench extras of pyproject.toml, and the module built into it. Safe to run any
# number of times: it installs only what is missing and rebuilds incrementally
# in build/wheel.
set -euo pipefail
cd "$(dirname "$0")/.."

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Progress lines go to standard error, so that a caller piping the output
# still sees what the script is doing during the minutes of the build.
say() { echo "install.sh: $*" >&2; }

apt_updated=0
# Installs those of the given Debian packages that are not installed yet.
apt_install() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  if [ "$apt_updated" -eq 0 ]; then
    as_root apt-get update -q
    apt_updated=1
  fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

say "checking the Debian packages of the build (compiler, Eigen, Ceres Solver, glog, FFTW3, nanoflann, GoogleTest, ccache)"
apt_install g++ ccache libeigen3-dev libceres-dev libgoogle-glog-dev libfftw3-dev libnanoflann-dev libgtest-dev

# Debian's own interpreters ship venv (with ensurepip) and the C headers in
# packages of their own; any other interpreter (pyenv, a source build) has to
# bring both itself.
debian_python_package() {  # $1: interpreter, $2: venv or dev
  local prefix version
  prefix=$("$1" -c 'import sys; print(sys.base_prefix)')
  version=$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  if [ "$prefix" != "/usr" ]; then
    echo "scripts/install.sh: $1 (prefix $prefix) lacks its $2 part, and it is not Debian's to install" >&2
    exit 1
  fi
  apt_install "python$version-$2"
}

if [ -n "${VIRTUAL_ENV:-}" ]; then
  say "using the active Python environment $VIRTUAL_ENV"
  venv=$VIRTUAL_ENV
else
  venv=$PWD/.venv
  if ! "$venv/bin/python" -c '' 2>/dev/null; then
    say "making the Python environment $venv"
    rm -rf "$venv"
    if ! python3 -m venv "$venv" 2>/dev/null; then
      rm -rf "$venv"
      debian_python_package python3 venv
      python3 -m venv "$venv"
    fi
  fi
fi
python=$venv/bin/python
# The build tools (cmake, ninja, ctest) land beside the interpreter.
export PATH=$venv/bin:$PATH

python_h_missing() {
  "$python" -c 'import os, sys, sysconfig
sys.exit(os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'
}
if python_h_missing; then
  debian_python_package "$python" dev
fi

pip=("$python" -m pip --disable-pip-version-check -q)
# The build runs without isolation so that build/wheel stays valid from one
# run to the next; its requirements therefore come first.
say "installing the build tools into $venv (scikit-build-core, CMake, Ninja, pybind11)"
"${pip[@]}" install "pybind11>=2.13,<2.14" "scikit-build-core>=0.10" "cmake>=3.18" ninja
say "building the module and its C++ tests in build/wheel and installing it with the test and bench extras;"
say "a first build takes a few minutes (about five on two cores), a rebuild only what changed"
"${pip[@]}" install --no-build-isolation --config-settings=build-dir=build/wheel \
  --config-settings=cmake.define.KESTRUNE_BUILD_TESTS=ON '.[test,bench]'
say "done: run the demo with $python examples/demo.py, the tests with bash scripts/test.sh"
