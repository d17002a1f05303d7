#!/usr/bin/env bash
# Formats every C++ file with clang-format (.clang-format) and every Python file
# with black (pyproject.toml).
#   scripts/format.sh           reformat in place
#   scripts/format.sh --check   change nothing; list the files that need it, exit 1 if any
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
for tool in clang-format black; do
  command -v "$tool" >/dev/null || { echo "format: $tool is not installed (scripts/install-deps.sh --test)" >&2; exit 2; }
done

# Tracked files plus new ones not yet added, without the ignored build trees.
mapfile -t cpp < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp')
mapfile -t py < <(git ls-files --cached --others --exclude-standard -- '*.py' 'tests/pipeline/fakes/*' \
                  | while read -r f; do
                      case "$f" in *.py) echo "$f" ;; *) head -1 "$f" | grep -q python && echo "$f" ;; esac
                    done | sort -u)

if [[ $check == 0 ]]; then
  [[ ${#cpp[@]} -gt 0 ]] && clang-format -i "${cpp[@]}"
  [[ ${#py[@]} -gt 0 ]] && black --quiet "${py[@]}"
  exit 0
fi

bad=()
for f in "${cpp[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
while read -r f; do
  [[ -n "$f" ]] && bad+=("$f")
done < <(black --check "${py[@]}" 2>&1 | sed -n 's/^would reformat //p' | sed "s|^$root/||")
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "These files are not formatted; run scripts/format.sh:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format: ${#cpp[@]} C++ and ${#py[@]} Python files formatted"
