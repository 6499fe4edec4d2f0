# Runs in the build environment (see scripts/test): configure, build, CTest, pytest.
# MURVANE_PRESET names the CMakePresets.json configuration (default: default); MURVANE_PRELOAD
# lists the sanitizer runtimes Python loads first, which an uninstrumented interpreter needs.
# Each step says before it starts what it does and roughly how long it takes (the figures are
# the default preset's), and after it how long it took.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${MURVANE_PRESET:-default}
build=${MURVANE_BUILD:-$top/build}
jobs=${MURVANE_JOBS:-$(nproc)}
step_start=$SECONDS
step() { printf '\n[murvane] %s\n' "$*"; step_start=$SECONDS; }
took() { printf '[murvane] ... %d s\n' $((SECONDS - step_start)); }
about() { [[ $preset == default ]] && printf ', about %s' "$*"; }

first=0
[[ -f $build/build.ninja ]] || first=1

if (( first )); then
  step "configuring a new build in $build (preset $preset): finds the compilers and libraries$(about "a few seconds")"
else
  step "configuring $build (preset $preset)"
fi
cmake -S "$top" --preset "$preset" -B "$build" >/dev/null || exit 1
took

if (( first )); then
  step "first build with $jobs jobs: every library, module, test and benchmark$(about "4½ min with 2 jobs, 1½ min with 8"); [done/total] counts the units"
else
  step "building what changed with $jobs jobs"
fi
cmake --build "$build" --parallel "$jobs" || exit 1
took

step "C++ tests with $jobs jobs$(about "10 s")"
ctest --preset "$preset" --test-dir "$build" --parallel "$jobs"
cpp=$?
took

step "Python tests: a dot per test passed$(about "70 s for all of them, whatever the cores")"
env ${MURVANE_PRELOAD:+LD_PRELOAD="$MURVANE_PRELOAD"} python3.13 -m pytest -c "$top/pytest.ini" --rootdir "$top" "$@"
py=$?
# pytest's 5 means it collected nothing, which a filtered run may rightly do.
(( py == 5 )) && py=0
took

(( cpp == 0 && py == 0 )) || { step "FAILED (ctest $cpp, pytest $py)"; exit 1; }
step "all tests passed in $SECONDS s"
