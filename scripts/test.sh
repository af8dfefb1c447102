#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/test.sh [extra ctest arguments]
#   QUILLET_SANITIZE=1 builds and runs the suite under ASan+UBSan instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --test
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
if [[ "${QUILLET_SANITIZE:-0}" == "1" ]]; then
  build="$root/build/sanitize"
  extra=(-DQUILLET_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  build="$root/build/test"
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S "$root" -B "$build" -DQUILLET_WERROR=$werror "${extra[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
