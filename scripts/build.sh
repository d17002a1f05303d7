#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh release|asan|fuzz              every target of the tree (tests included)
#   scripts/build.sh programs [TARGET...]           the release tree's programs only, quietly:
#                                                   compiler output goes to build/release/build.log
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
shift || true
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DRQ47_TESTS=ON) ;;
  programs) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DRQ47_SANITIZE=ON -DRQ47_TESTS=ON) ;;
  fuzz) flags=(-DCMAKE_BUILD_TYPE=Debug -DRQ47_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "usage: scripts/build.sh release|asan|fuzz|programs [TARGET...]" >&2; exit 2 ;;
esac
dir="$root/build/${kind/programs/release}"
target=()
[[ "$kind" == fuzz ]] && target=(--target fuzzers)
if [[ "$kind" != programs ]]; then
  # Configuring every time is cheap, and picks up packages installed since the last time.
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  exec cmake --build "$dir" "${target[@]}" -- -j"$(nproc)"
fi

[[ $# -gt 0 ]] || set -- spindle assayer sifter framecount census
mkdir -p "$dir"
log="$dir/build.log"
if [[ ! -f "$dir/build.ninja" ]]; then
  echo "build: configuring build/release" >&2
  cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >"$log" 2>&1 || {
    tail -n 20 "$log" >&2
    echo "build: configuring failed; see $log" >&2
    exit 1
  }
fi
if ! cmake --build "$dir" --target "$@" -- -n 2>/dev/null | grep -q 'no work to do'; then
  echo "build: building $* in build/release" >&2
fi
cmake --build "$dir" --target "$@" -- -j"$(nproc)" >>"$log" 2>&1 || {
  grep -E 'error|Error' "$log" | tail -n 20 >&2
  echo "build: failed; see $log" >&2
  exit 1
}
