#!/usr/bin/env bash
# Installs everything kestrune needs (Debian packages, Python packages), then
# builds and installs the module itself. Safe to run any number of times: it
# installs only what is missing and rebuilds incrementally in build/wheel.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ libeigen3-dev libceres-dev libgoogle-glog-dev libfftw3-dev libnanoflann-dev libgtest-dev)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check \
  "pybind11>=2.13,<2.14" "scikit-build-core>=0.10" "cmake>=3.18" ninja \
  numpy scipy pytest matplotlib pykrige gstools gstools-core

python3 -m pip install -q --disable-pip-version-check --no-build-isolation \
  -Cbuild-dir=build/wheel -Ccmake.define.KESTRUNE_BUILD_TESTS=ON .
