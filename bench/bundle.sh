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
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
runs=${1:-20}
bench_build

bins=("after=$build/cmd/quillet/quillet")
[[ -n ${QUILLET_BEFORE:-} ]] && bins=("before=$QUILLET_BEFORE" "${bins[@]}")

bench_world bundle
bench_install "${bins[@]}"
bench_sandbox bundle_sandbox.sh "$runs" "${installed[@]}"

# results: "NAME ROAD MICROSECONDS" per run, "rss NAME ROAD KILOBYTES" once
# per road, "libs NAME ROAD LIBRARIES..." once per road.
echo "CPU per verification, ms (median [min-max] of $runs interleaved runs), ratio to the searched"
echo "road with the same trust material (of the medians; median of the rounds' ratios), peak RSS:"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  for road in searched bundle searched-root bundle-root; do
    # Each road against the searched one with the same trust material.
    [[ $road == searched* ]] && searched_road=$road && read -r searched _ _ <<<"$(bench_stats "$name $road")"
    read -r m lo hi <<<"$(bench_stats "$name $road")"
    rss=$(awk -v n="$name" -v r="$road" '$1 == "rss" && $2 == n && $3 == r { print $4 }' "$world/results")
    printf '  %-6s %-13s %6.1f [%.1f-%.1f]  %sx (%sx) searched  %6.1f MB\n' "$name" "$road" "$m" "$lo" "$hi" \
      "$(bench_ratio "$m" "$searched")" "$(bench_paired "$name $road" "$name $searched_road")" \
      "$(awk -v a="$rss" 'BEGIN { print a / 1024 }')"
  done
done
echo "shared libraries mapped:"
grep '^libs ' "$world/results" | while read -r _ name road libs; do
  printf '  %-6s %-13s %2s: %s\n' "$name" "$road" "$(wc -w <<<"$libs")" "$libs"
done
