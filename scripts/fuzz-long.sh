#!/usr/bin/env bash
# Runs every fuzz harness for a long time. Usage: scripts/fuzz-long.sh [RUNS]
# New inputs go to build/fuzz/corpus-long/<harness>/ (the committed seeds stay as they are);
# crashes are written to build/fuzz/findings/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${1:-10000000}
scripts/install-deps.sh
scripts/build.sh fuzz
mkdir -p build/fuzz/findings
for harness in build/fuzz/bin/fuzz_*; do
  name=$(basename "$harness")
  work="build/fuzz/corpus-long/$name"
  mkdir -p "$work"
  echo "== $name: $runs runs" >&2
  "$harness" -runs="$runs" -seed=1 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/findings/$name-" "$work" "fuzz/corpus/$name"
done
