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
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=ON >/dev/null
cmake --build "$build" --target quillet e2e_log_server bench_e2e_world bench_run_cpu -j "$(nproc)" >/dev/null

world=$(mktemp -d /tmp/quillet-bench-trust-XXXXXX)
trap 'rm -rf "$world"' EXIT
"$build/bench/bench_e2e_world" "$world"

bins=("after=$build/cmd/quillet/quillet")
[[ -n ${QUILLET_BEFORE:-} ]] && bins=("before=$QUILLET_BEFORE" "${bins[@]}")

unshare --mount --net --fork "$root/bench/trust_sandbox.sh" "$world" "$build/tests/e2e/e2e_log_server" \
  "$build/bench/bench_run_cpu" "$runs" "${bins[@]}" >"$world/results"

# results: "BINARY CONFIG MICROSECONDS" per run, "connections BINARY N" per cold probe.
echo "CPU per verification, ms (median [min-max] of $runs interleaved runs):"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  for config in env-1cert env-system tuf-warm-system tuf-warm-1cert tuf-cold-system; do
    grep "^$name $config " "$world/results" | cut -d' ' -f3 | sort -n | awk -v n="$name" -v c="$config" '
      { v[NR] = $1 }
      END { if (NR == 0) exit; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
            printf "  %-7s %-16s %7.1f [%.1f-%.1f]\n", n, c, m / 1000, v[1] / 1000, v[NR] / 1000 }'
  done
done
median() {
  grep "^$1 $2 " "$world/results" | cut -d' ' -f3 | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "ratios of medians:"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  printf '  %-7s system/1cert (env files) %s   tuf-warm/env (system store) %s   tuf-warm/env (1cert) %s\n' "$name" \
    "$(ratio "$(median "$name" env-system)" "$(median "$name" env-1cert)")" \
    "$(ratio "$(median "$name" tuf-warm-system)" "$(median "$name" env-system)")" \
    "$(ratio "$(median "$name" tuf-warm-1cert)" "$(median "$name" env-1cert)")"
done
if [[ ${#bins[@]} -eq 2 ]]; then
  for config in env-1cert env-system tuf-warm-system tuf-cold-system; do
    printf '  after/before %-16s %s\n' "$config" "$(ratio "$(median after "$config")" "$(median before "$config")")"
  done
fi
echo "cold TUF run, TLS connections to the mirror:"
grep '^connections ' "$world/results" | while read -r _ name n; do printf '  %-7s %s\n' "$name" "$n"; done
