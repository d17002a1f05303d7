#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh release|asan|fuzz
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DRQ47_SANITIZE=ON) ;;
  fuzz)    flags=(-DCMAKE_BUILD_TYPE=Debug -DRQ47_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: scripts/build.sh release|asan|fuzz" >&2; exit 2 ;;
esac
target=()
[[ "$kind" == fuzz ]] && target=(--target fuzzers)
dir="$root/build/$kind"
if [[ ! -f "$dir/build.ninja" ]]; then
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
fi
cmake --build "$dir" "${target[@]}" -- -j"$(nproc)"
