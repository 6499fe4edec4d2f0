# Runs in the build environment (see scripts/test): configure, build, CTest, pytest.
# MURVANE_PRESET names the CMakePresets.json configuration (default: default); MURVANE_PRELOAD
# lists the sanitizer runtimes Python loads first, which an uninstrumented interpreter needs.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${MURVANE_PRESET:-default}
build=${MURVANE_BUILD:-$top/build}
jobs=${MURVANE_JOBS:-$(nproc)}
step() { printf '\n[murvane] %s\n' "$*"; }

step "configuring $build (preset $preset)"
cmake -S "$top" --preset "$preset" -B "$build" >/dev/null || exit 1
step "building with $jobs jobs"
cmake --build "$build" --parallel "$jobs" || exit 1

step "C++ tests"
ctest --preset "$preset" --test-dir "$build" --parallel "$jobs"
cpp=$?

step "Python tests"
env ${MURVANE_PRELOAD:+LD_PRELOAD="$MURVANE_PRELOAD"} python3.13 -m pytest -c "$top/pytest.ini" --rootdir "$top" "$@"
py=$?
# pytest's 5 means it collected nothing, which a filtered run may rightly do.
(( py == 5 )) && py=0

(( cpp == 0 && py == 0 )) || { step "FAILED (ctest $cpp, pytest $py)"; exit 1; }
step "all tests passed"
