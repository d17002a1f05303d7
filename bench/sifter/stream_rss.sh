#!/usr/bin/env bash
# sifter on a long stream from standard input: rows per second and peak RSS for
# two stream lengths (memory must not grow with the stream).
# Usage: bench/sifter/stream_rss.sh [BUILD_DIR] [ROWS_SHORT] [ROWS_LONG]
# Uses the committed pentagon data when present, fixture rows otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
short=${2:-20000}
long=${3:-200000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -f "$root/pentagon/samples.txt" ]]; then
  data="$root/pentagon"
else
  "$build/bin/sifter_fixture_files" "$work"
  data="$work"
fi
per_copy=$(wc -l < "$data/samples.txt")

measure() {
  local rows=$1 copies=$(( ($1 + per_copy - 1) / per_copy ))
  local stream="$work/stream.txt"
  : > "$stream"
  for ((i = 0; i < copies; i++)); do cat "$data/samples.txt"; done > "$stream"
  local total=$((copies * per_copy))
  /usr/bin/time -v "$build/bin/sifter" "$data/types.txt" "$data/radials.txt" - "$work/receipt.json" \
    < "$stream" > "$work/out.txt" 2> "$work/time.txt"
  local seconds rss
  seconds=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {print u + s}' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  awk -v n="$total" -v t="$seconds" -v r="$rss" -v d="$data" 'BEGIN {
    printf "rows=%d cpu_seconds=%.2f rows_per_second=%.0f peak_rss_kb=%d data=%s\n", n, t, n / t, r, d }'
  head -c 200 "$work/out.txt"
  rm -f "$stream"
}

measure "$short"
measure "$long"
