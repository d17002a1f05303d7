#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: does nothing (and
# needs no network) when every package is already present.
#
#   scripts/install-deps.sh              what ./run needs: build the programs, run the pipeline
#   scripts/install-deps.sh --workflow   and Snakemake, for pipeline/Snakefile
#   scripts/install-deps.sh --cluster    and Snakemake with Slurm (the two-node cluster test)
#   scripts/install-deps.sh --numpy      and numpy, for reading results in bulk (pipeline.results)
#   scripts/install-deps.sh --test       everything ./test needs (all of the above)
#
# apt's output goes to build/install-deps.log; the terminal gets one line per step.
# When another install holds the package lock, this waits for it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

base=(cmake ninja-build g++ pkg-config libssl-dev python3)
workflow=(snakemake)
numpy=(python3-numpy)
cluster=(snakemake slurmctld slurmd slurm-client munge)
testing=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format black
         librsvg2-bin)

packages=("${base[@]}")
for arg in "$@"; do
  case "$arg" in
    --workflow) packages+=("${workflow[@]}") ;;
    --cluster) packages+=("${cluster[@]}") ;;
    --numpy) packages+=("${numpy[@]}") ;;
    --test) packages+=("${workflow[@]}" "${cluster[@]}" "${numpy[@]}" "${testing[@]}") ;;
    -h | --help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "install-deps: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
# One package may be listed by two groups.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)

mkdir -p "$root/build"
log="$root/build/install-deps.log"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# apt waits this long for a lock that another install holds.
wait_opts=(-o DPkg::Lock::Timeout=1800)

# Runs one apt step quietly; retries while another process holds the package
# lists' lock (which DPkg::Lock::Timeout does not cover on every apt version).
step() {
  local what=$1
  shift
  echo "install-deps: $what" >&2
  local tries=0
  while true; do
    if "${sudo_cmd[@]}" "$@" >>"$log" 2>&1; then return 0; fi
    if tail -n 5 "$log" | grep -q 'Could not get lock' && ((tries < 180)); then
      ((tries += 1))
      sleep 10
      continue
    fi
    echo "install-deps: failed ($what); see $log" >&2
    exit 1
  done
}

# Without systemd (a container, a CI machine) a package's postinst starts its
# service through /etc/init.d, or fails the install trying: munge would start a
# system munged. Nothing here needs the system's services (the cluster test starts
# its own daemons), so this install forbids starting them, unless a policy exists.
policy=/usr/sbin/policy-rc.d
if [[ ! -d /run/systemd/system && ! -e $policy ]]; then
  printf '#!/bin/sh\n# Written by rq47 scripts/install-deps.sh for one install.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi

: >>"$log"
echo "=== $(date -u +%FT%TZ) installing: ${missing[*]}" >>"$log"
step "updating the package lists" apt-get "${wait_opts[@]}" update
step "installing ${#missing[@]} package$( ((${#missing[@]} == 1)) || echo s): ${missing[*]}" \
  apt-get "${wait_opts[@]}" install -y --no-install-recommends "${missing[@]}"
echo "install-deps: done (log: $log)" >&2
