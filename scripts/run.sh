#!/usr/bin/env bash
# Builds quillet (release) and runs it with the given arguments.
# Usage: scripts/run.sh --provenance FILE --artifact-path FILE --source REPO [...]
# Says so in one line on stderr when it has to compile; shows the compiler's
# output only when the build fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/release"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF \
    >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
announce() {
  local line said=""
  while IFS= read -r line; do
    if [[ -z $said && $line =~ (Building|Linking) ]]; then
      echo "building quillet in $build (the first build takes a few minutes)..." >&2
      said=1
    fi
  done
}
if ! cmake --build "$build" --target quillet -j "$(nproc)" 2>&1 | tee "$log" | announce; then
  cat "$log" >&2
  exit 1
fi
exec "$build/cmd/quillet/quillet" "$@"
