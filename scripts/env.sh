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

# What the build root asks of the host, said once for scripts/setup and scripts/in-root.
ROOT_POWERS_SENTENCE="scripts/setup and scripts/in-root need root: debootstrap makes the \
build root, and each run enters it through private mount and pid namespaces and chroot. Run them \
as root (for example with sudo) on a host that permits unshare and chroot."

# Stops with that sentence unless this process may make the namespaces of a run and chroot.
require_root_powers() {
  if (( EUID != 0 )) || ! unshare --mount --propagation private --pid --fork true 2>/dev/null ||
     ! chroot / true 2>/dev/null; then
    say "$ROOT_POWERS_SENTENCE"
    exit 1
  fi
}

# True when this host can build natively: Python 3.13 with headers and every library we need.
# The cheap checks come first: asking a missing interpreter can be slow (a version manager's shim).
host_is_native() {
  command -v cmake >/dev/null && command -v ninja >/dev/null && command -v g++ >/dev/null || return 1
  local h
  for h in pybind11/pybind11.h yaml-cpp/yaml.h eigen3/Eigen/Core fmt/format.h gtest/gtest.h benchmark/benchmark.h; do
    [[ -e /usr/include/$h ]] || return 1
  done
  command -v python3.13 >/dev/null 2>&1 || return 1
  python3.13 -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(sysconfig.get_paths()["include"] + "/Python.h"))' 2>/dev/null || return 1
  python3.13 -c 'import numpy, pytest' 2>/dev/null
}
