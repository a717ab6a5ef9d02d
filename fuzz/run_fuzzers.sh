#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs each for a bounded
# time, one worker each. Fails on any crash, leak, hang, out-of-memory or
# sanitizer report; prints each target's executions per second and coverage.
#
#   fuzz/run_fuzzers.sh [seconds per target] [jobs for the build]
#
# Inputs that failed are kept in build-fuzz/artifacts/; the corpus grows in
# build-fuzz/corpus/<target>/ from run to run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
jobs="${2:-2}"
# Absolute: the targets work in a temporary directory of their own.
build="$PWD/build-fuzz"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKOR_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Seeds: every deck under tests/ and examples/, the decks the test sources
# spell out, and fuzz/seeds/.
mkdir -p "$build/corpus/fuzz_deck" "$build/corpus/fuzz_cmdline" "$build/corpus/fuzz_restart" \
  "$build/artifacts"
find tests examples fuzz/seeds/deck -name '*.inp' -type f -exec cp {} "$build/corpus/fuzz_deck/" \;
find tests -name '*.cpp' -o -name '*.hpp' | sort | xargs python3 fuzz/extract_seeds.py "$build/corpus/fuzz_deck"
cp fuzz/seeds/cmdline/* "$build/corpus/fuzz_cmdline/"
cp fuzz/seeds/restart/* "$build/corpus/fuzz_restart/"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
# The longest input a target is given fits its seeds.
run_target() {
  local target="$1" dict="$2" max_len="${3:-8192}"
  local log="$build/artifacts/$target.log"
  echo "== $target: ${seconds}s"
  # stdout is closed (-close_fd_mask=1): it carries the program's log lines.
  if "$build/$target" "$build/corpus/$target" -dict="$PWD/$dict" -max_total_time="$seconds" \
       -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -close_fd_mask=1 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
    echo "   corpus: $(find "$build/corpus/$target" -type f | wc -l) inputs"
  else
    echo "FAILED: $target (full log: $log)"
    grep -E -A40 'ERROR: |runtime error|==[0-9]+==' "$log" | head -80 || true
    ls "$build/artifacts/" | grep -E "^$target-" || true
    status=1
  fi
}

run_target fuzz_deck fuzz/deck.dict
run_target fuzz_cmdline fuzz/cmdline.dict
run_target fuzz_restart fuzz/restart.dict 20000
exit "$status"
