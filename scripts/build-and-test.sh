# Runs in the build environment (see scripts/test): configure, build, CTest, pytest.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MURVANE_BUILD:-$top/build}
jobs=${MURVANE_JOBS:-$(nproc)}
step() { printf '\n[murvane] %s\n' "$*"; }

step "configuring $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
step "building with $jobs jobs"
cmake --build "$build" --parallel "$jobs" || exit 1

step "C++ tests"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs"
cpp=$?

step "Python tests"
python3.13 -m pytest -c "$top/pytest.ini" --rootdir "$top" "$@"
py=$?
# pytest's 5 means it collected nothing, which a filtered run may rightly do.
(( py == 5 )) && py=0

(( cpp == 0 && py == 0 )) || { step "FAILED (ctest $cpp, pytest $py)"; exit 1; }
step "all tests passed"
