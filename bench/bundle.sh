#!/usr/bin/env bash
# CPU per verification of quillet (Release) in the end-to-end world: the
# searched road (the envelope, the log asked over TLS: search, entry, log
# info) next to the bundle road (the same entry carried in a bundle, checked
# offline), both with the trust material from the environment's files and
# the 1-certificate CA store (the test TLS CA alone), and the bundle road
# with the world's trusted-root document alone (QUILLET_TRUSTED_ROOT), next
# to the searched road with that document too. Each road's ratio is to the
# searched road with the same trust material.
#
# Usage: bench/bundle.sh [RUNS]           (default 20 interleaved rounds)
#   QUILLET_BEFORE=/path/to/quillet       also measures another build (e.g. the
#                                         starting commit's) in the same rounds
# Needs root and `unshare` (as the end-to-end tests do).
# Target: bundle-root <= 0.5x searched (medians of the same rounds; the
# searched road with the trust files or with the same trusted root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=ON >/dev/null
cmake --build "$build" --target quillet e2e_log_server bench_e2e_world bench_run_cpu -j "${QUILLET_BENCH_JOBS:-4}" >/dev/null

bins=("after=$build/cmd/quillet/quillet")
[[ -n ${QUILLET_BEFORE:-} ]] && bins=("before=$QUILLET_BEFORE" "${bins[@]}")

world=$(mktemp -d /tmp/quillet-bench-bundle-XXXXXX)
trap 'rm -rf "$world"' EXIT
"$build/bench/bench_e2e_world" "$world"

unshare --mount --net --fork "$root/bench/bundle_sandbox.sh" "$world" "$build/tests/e2e/e2e_log_server" \
  "$build/bench/bench_run_cpu" "$runs" "${bins[@]}" >"$world/results"

# results: "NAME ROAD MICROSECONDS" per run, "rss NAME ROAD KILOBYTES" once
# per road, "libs NAME ROAD LIBRARIES..." once per road.
median() {
  grep "^$1 $2 " "$world/results" | cut -d' ' -f3 | sort -n | awk '
    { v[NR] = $1 }
    END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s", m, v[1], v[NR] }'
}
echo "CPU per verification, ms (median [min-max] of $runs interleaved runs), peak RSS:"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  for road in searched bundle searched-root bundle-root; do
    # Each road against the searched one with the same trust material.
    [[ $road == searched* ]] && read -r searched _ _ <<<"$(median "$name" "$road")"
    read -r m lo hi <<<"$(median "$name" "$road")"
    rss=$(awk -v n="$name" -v r="$road" '$1 == "rss" && $2 == n && $3 == r { print $4 }' "$world/results")
    printf '  %-6s %-13s %6.1f [%.1f-%.1f]  %.2fx searched  %6.1f MB\n' "$name" "$road" "$(awk -v a="$m" 'BEGIN { print a / 1000 }')" \
      "$(awk -v a="$lo" 'BEGIN { print a / 1000 }')" "$(awk -v a="$hi" 'BEGIN { print a / 1000 }')" \
      "$(awk -v a="$m" -v b="$searched" 'BEGIN { print a / b }')" "$(awk -v a="$rss" 'BEGIN { print a / 1024 }')"
  done
done
echo "shared libraries mapped:"
grep '^libs ' "$world/results" | while read -r _ name road libs; do
  printf '  %-6s %-13s %2s: %s\n' "$name" "$road" "$(wc -w <<<"$libs")" "$libs"
done
