# Shared settings of the setup and test scripts; sourced, not run.
# The build root lives outside the clone so every checkout on this machine reuses it.
MURVANE_ROOT=${MURVANE_ROOT:-/var/lib/murvane/trixie-root}
MURVANE_SUITE=trixie
MURVANE_PACKAGES="g++ cmake ninja-build python3.13-dev python3-numpy python3-pytest \
pybind11-dev libyaml-cpp-dev libeigen3-dev libfmt-dev libgtest-dev libgmock-dev \
libbenchmark-dev binutils clang libclang-rt-dev clang-format clang-tidy \
python3-mypy python3-scikit-build-core python3-pip python3.13-venv \
python3-matplotlib"

say() { printf '[murvane] %s\n' "$*" >&2; }

# True when this host can build natively: Python 3.13 with headers and every library we need.
host_is_native() {
  command -v python3.13 >/dev/null 2>&1 || return 1
  python3.13 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(sysconfig.get_paths()["include"] + "/Python.h"))' 2>/dev/null || return 1
  python3.13 -c 'import numpy, pytest' 2>/dev/null || return 1
  local h
  for h in pybind11/pybind11.h yaml-cpp/yaml.h eigen3/Eigen/Core fmt/format.h gtest/gtest.h benchmark/benchmark.h; do
    [[ -e /usr/include/$h ]] || return 1
  done
  command -v cmake >/dev/null && command -v ninja >/dev/null && command -v g++ >/dev/null
}
