#!/usr/bin/env bash
# CPU per verification of quillet (Release) in the end-to-end world, with the
# trust material from the environment's files or from the local TUF copy,
# with a 1-certificate system CA store (the test TLS CA alone) or the
# system's real CA store beside the test CA; and how many connections a cold
# TUF run makes to the mirror.
#
# Usage: bench/trust.sh [RUNS]            (default 20 interleaved rounds)
#   QUILLET_BEFORE=/path/to/quillet       also measures another build (e.g. the
#                                         starting commit's) in the same rounds
# Needs root and `unshare` (as the end-to-end tests do).
# Targets: system store <= 1.1x the 1-certificate figure; warm TUF copy <=
# 1.1x the environment-file figure; a cold run makes one mirror connection.
set -euo pipefail
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
runs=${1:-20}
bench_build
bench_world trust

bins=("after=$build/cmd/quillet/quillet")
[[ -n ${QUILLET_BEFORE:-} ]] && bins=("before=$QUILLET_BEFORE" "${bins[@]}")

bench_install "${bins[@]}"
bench_sandbox trust_sandbox.sh "$runs" "${installed[@]}"

# results: "BINARY CONFIG MICROSECONDS" per run, "connections BINARY N" per cold probe.
echo "CPU per verification, ms (median [min-max] of $runs interleaved runs):"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  for config in env-1cert env-system tuf-warm-system tuf-warm-1cert tuf-cold-system; do
    read -r m lo hi <<<"$(bench_stats "$name $config")"
    [[ -n $m ]] && printf '  %-7s %-16s %7.1f [%.1f-%.1f]\n' "$name" "$config" "$m" "$lo" "$hi"
  done
done
median() { bench_stats "$1 $2" | cut -d' ' -f1; }
ratio() { bench_ratio "$(median "$1" "$2")" "$(median "$3" "$4")"; }
# The median of the rounds' own ratios NAME CONFIG / NAME OTHER: the runs of a
# round are adjacent, so a machine busy elsewhere weighs on both alike.
echo "ratios of medians (median of the rounds' ratios):"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  printf '  %-7s system/1cert (env files) %s (%s)   tuf-warm/env (system store) %s (%s)   tuf-warm/env (1cert) %s (%s)\n' \
    "$name" "$(ratio "$name" env-system "$name" env-1cert)" "$(bench_paired "$name env-system" "$name env-1cert")" \
    "$(ratio "$name" tuf-warm-system "$name" env-system)" "$(bench_paired "$name tuf-warm-system" "$name env-system")" \
    "$(ratio "$name" tuf-warm-1cert "$name" env-1cert)" "$(bench_paired "$name tuf-warm-1cert" "$name env-1cert")"
done
if [[ ${#bins[@]} -eq 2 ]]; then
  for config in env-1cert env-system tuf-warm-system tuf-cold-system; do
    printf '  after/before %-16s %s\n' "$config" "$(ratio after "$config" before "$config")"
  done
fi
echo "cold TUF run, TLS connections to the mirror:"
grep '^connections ' "$world/results" | while read -r _ name n; do printf '  %-7s %s\n' "$name" "$n"; done
