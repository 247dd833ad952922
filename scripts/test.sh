#!/usr/bin/env bash
# Checks the layers' includes, then builds and runs every test:
#   1. the full build (Qt included) and all its tests (unit, interop, gui, e2e);
#   2. the engines under address + undefined-behaviour sanitizers;
#   3. the message layer and port engine under the thread sanitizer;
#   4. every fuzz target for a short run (clang, libFuzzer).
# Set VEXA_TEST_STAGES to a subset of "main asan tsan fuzz" to run fewer.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
# Every include keeps to its layer (before anything is built).
python3 "$here/scripts/check_layers.py" "$here"

stages="${VEXA_TEST_STAGES:-main asan tsan fuzz}"
jobs="$(nproc)"
fuzz_seconds="${VEXA_FUZZ_SECONDS:-10}"  # per target: short runs of every target keep a 2-core CI run in bounds
export CCACHE_DIR="${CCACHE_DIR:-$here/build/ccache}"

configure() { # dir, extra cmake args...   (VEXA_TARGETS: build only these)
  local dir="$1"; shift
  cmake -S "$here" -B "$here/build/$dir" -G Ninja "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$here/build/$dir" -j "$jobs" ${VEXA_TARGETS:+--target $VEXA_TARGETS}
}
run_ctest() { # dir, ctest args...
  local dir="$1"; shift
  (cd "$here/build/$dir" && ctest --output-on-failure --timeout 600 -j "$jobs" "$@")
}

for stage in $stages; do
  echo "=== stage: $stage"
  case "$stage" in
    main)
      configure main -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_BENCH=ON
      run_ctest main
      ;;
    asan)
      configure asan -DCMAKE_BUILD_TYPE=Debug -DVEXA_GUI=OFF -DVEXA_SANITIZE=address,undefined
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        run_ctest asan -L 'unit|interop'
      ;;
    tsan)
      VEXA_TARGETS="platform_unit_tests ports_unit_tests script_unit_tests" \
        configure tsan -DCMAKE_BUILD_TYPE=Debug -DVEXA_GUI=OFF -DVEXA_SANITIZE=thread
      # ASLR off: GCC 12's thread sanitizer cannot map its shadow under high-entropy layouts.
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        setarch "$(uname -m)" -R bash -c "cd '$here/build/tsan' && ctest --output-on-failure --timeout 600 -j $jobs -L unit -R '^(platform|ports|script)'"
      ;;
    fuzz)
      CXX=clang++ configure fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_GUI=OFF -DVEXA_TESTS=OFF -DVEXA_FUZZ=ON \
        -DCMAKE_CXX_COMPILER=clang++
      for target in "$here"/build/fuzz/fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        name="$(basename "$target")"
        corpus="$here/build/fuzz/corpus/$name"
        # Crash and slow-input files go beside the corpus, not into the checkout.
        artifacts="$here/build/fuzz/artifacts/$name"
        mkdir -p "$corpus" "$artifacts"
        seeds="$here/fuzz/corpus/${name#fuzz_}"
        echo "--- $name (${fuzz_seconds}s)"
        "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -artifact_prefix="$artifacts/" "$corpus" \
          $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -3
      done
      ;;
    *) echo "unknown stage $stage"; exit 2 ;;
  esac
done
echo "=== all test stages passed"
