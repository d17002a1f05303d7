#!/usr/bin/env bash
# Runs every fuzz harness for a long time.
# Usage: scripts/fuzz-long.sh [RUNS] [SECONDS]   (defaults: 10000000 runs, no time limit)
# Each harness stops at RUNS executions or after SECONDS, whichever comes first.
# JOBS=n runs n harnesses at once (default 1); HARNESSES="fuzz_a fuzz_b" picks some.
# New inputs go to build/fuzz/corpus-long/<harness>/ (the committed seeds and cases stay
# as they are); crashes are written to build/fuzz/findings/; each harness's log, ending
# in libFuzzer's final statistics, to build/fuzz/logs/<harness>.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-10000000}
seconds=${2:-0}
jobs=${JOBS:-1}
scripts/install-deps.sh --test
scripts/build.sh fuzz
mkdir -p build/fuzz/findings build/fuzz/logs

# The largest input each harness mutates (as in fuzz/CMakeLists.txt).
declare -A max_len=(
  [fuzz_chunk]=4096 [fuzz_metadata]=4096 [fuzz_face_guard]=2048 [fuzz_coordinates]=2048
  [fuzz_pentagon_types]=16384 [fuzz_radials]=2048 [fuzz_sample_rows]=4096)

run_one() {
  local name=$1
  local work="build/fuzz/corpus-long/$name"
  mkdir -p "$work"
  echo "== $name: up to $runs runs, time limit ${seconds}s (0: none)" >&2
  "build/fuzz/bin/$name" -runs="$runs" -max_total_time="$seconds" -seed=1 \
    -max_len="${max_len[$name]}" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "fuzz/corpus/$name" "fuzz/cases/$name" \
    >"build/fuzz/logs/$name.log" 2>&1 || echo "== $name: FAILED (see build/fuzz/logs/$name.log)" >&2
  grep -E '^#[0-9]+.*(DONE|cov:)' "build/fuzz/logs/$name.log" | tail -1 | sed "s/^/$name /" >&2 || true
}

harnesses=${HARNESSES:-$(cd build/fuzz/bin && ls fuzz_*)}
for name in $harnesses; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$name" &
done
wait
