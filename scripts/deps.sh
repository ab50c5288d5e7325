#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing, so that `make test` and `make demo` work on a new machine.
set -euo pipefail

# gtkwave: its vcd2fst and fst2vcd check that every VCD wdb2vcd writes reads
# back with the values we wrote, and GTKWave itself shows each export to the
# tests in tests/viewer. xvfb: the display GTKWave needs there, on a machine
# without one.
# liblz4-dev: the FST writer's chains, in a fraction of zlib's time.
# pybind11-dev, python3-dev, python3-numpy, python3-pytest: the Python
# module, its arrays and its tests.
pkgs=(g++ make cmake libfmt-dev libdeflate-dev zlib1g-dev liblz4-dev libgtest-dev gtkwave xvfb
  pybind11-dev python3-dev python3-numpy python3-pytest)
if [ "${WITH_FUZZ:-0}" = 1 ]; then
  pkgs+=(clang libclang-rt-dev)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "deps: missing ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! "${run[@]}" apt-get update -qq || ! "${run[@]}" apt-get install -y -qq "${missing[@]}"; then
  echo "deps: could not install ${missing[*]}; install them by hand and run make again" >&2
  exit 1
fi
