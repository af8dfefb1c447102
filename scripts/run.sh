#!/usr/bin/env bash
# Builds quillet (release) and runs it with the given arguments.
# Usage: scripts/run.sh --provenance FILE --artifact-path FILE --source REPO [...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF >/dev/null
cmake --build "$build" --target quillet -j "$(nproc)" >/dev/null
exec "$build/cmd/quillet/quillet" "$@"
