#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: a normal build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer. Windows run under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

# Tests that measure continuity under a thread race run alone, after the others: with the whole
# suite in parallel (under the sanitizers above all) the machine, not the code, decides them.
alone='^TimeStretchProcessor\.OptionChangesWhileRenderingStayContinuous$'

run_suite () {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" -DQUORVIN_BUILD_BENCH=ON
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j"$jobs" --timeout 300 -E "$alone" \
     && xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure --timeout 300 -R "$alone")
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Benchmarks build here so they never rot; they run on demand only.
cmake --build build --target quorvin_bench -j"$jobs" 2>/dev/null || cmake --build build -j"$jobs"

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVIN_SANITIZE=ON
bash scripts/fuzz.sh
