#!/usr/bin/env bash
# Builds datagen and regenerates every data file in the repository root.
# Usage: scripts/make-data.sh [all|hexagon|pentagon]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${1:-all}
dir="$root/build/release"
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" --target datagen
# datagen writes each file under a temporary name beside it and renames it.
"$dir/bin/datagen" --output "$root" --data "$data"
