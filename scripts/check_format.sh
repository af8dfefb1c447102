#!/usr/bin/env bash
# Checks that every C++ source of the project is laid out as .clang-format says.
# Usage: scripts/check_format.sh [--fix]
#   --fix rewrites the files that differ instead of failing.
# Exits 1, naming the files, when any file differs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=clang-format-14
command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/deps.sh --test" >&2; exit 2; }

mapfile -t files < <(find pkg cmd samples tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) \
                       -not -path 'tests/vectors/*' | sort)
if [[ "${1:-}" == "--fix" ]]; then
  "$tool" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  "$tool" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "not laid out as .clang-format says (fix with scripts/check_format.sh --fix):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
