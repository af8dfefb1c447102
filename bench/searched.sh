#!/usr/bin/env bash
# CPU of a searched verification (the envelope, the log asked over TLS:
# search, entry, log info; trust material from the environment's files, the
# test TLS CA alone as the system store) by two builds of quillet, in paired
# rounds: each round runs both once, in alternating order, pinned to the same
# core (see bench/lib.sh).
#
# Usage: bench/searched.sh BEFORE [RUNS]  (default 40 rounds)
#   BEFORE: another build's quillet (e.g. a Release build of the commit the
#   work started from); "after" is this tree's Release build.
# Needs root and `unshare` (as the end-to-end tests do).
# Target: after <= 1.03x before (medians of the same rounds).
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
[[ $# -ge 1 && -x $1 ]] || { echo "usage: bench/searched.sh BEFORE_QUILLET [RUNS]" >&2; exit 2; }
before=$1
runs=${2:-40}
bench_build
bench_world searched
bench_install "before=$before" "after=$build/cmd/quillet/quillet"
bench_sandbox searched_sandbox.sh "$runs" "${installed[@]}"

# results: "NAME ROUND MICROSECONDS" per run.
echo "CPU per searched verification, ms (median [min-max] of $runs paired rounds, core $QUILLET_BENCH_CPU):"
for name in before after; do
  read -r m lo hi <<<"$(bench_stats "$name")"
  printf '  %-7s %6.2f [%.2f-%.2f]\n' "$name" "$m" "$lo" "$hi"
done
printf '  after/before, ratio of medians %s, median of the rounds'"'"' ratios %s\n' \
  "$(bench_ratio "$(bench_stats after | cut -d' ' -f1)" "$(bench_stats before | cut -d' ' -f1)")" \
  "$(awk '{ t[$2, $1] = $3; round[$2] = 1 } END { for (r in round) print t[r, "after"] / t[r, "before"] }' \
    "$world/results" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')"
