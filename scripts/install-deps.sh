#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Idempotent: does
# nothing (and needs no network) when every package is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3
  clang libclang-rt-14-dev
  snakemake
)
if [[ "${RQ47_EXTRA_PACKAGES:-}" != "" ]]; then
  # shellcheck disable=SC2206
  packages+=(${RQ47_EXTRA_PACKAGES})
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
