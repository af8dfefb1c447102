#!/usr/bin/env bash
# CPU per verification of quillet (Release) in the end-to-end world: the
# searched road (the envelope, the log asked over TLS: search, entry, log
# info) next to the bundle road (the same entry carried in a bundle, checked
# offline), both with the trust material from the environment's files and
# the 1-certificate CA store (the test TLS CA alone).
#
# Usage: bench/bundle.sh [RUNS]           (default 20 interleaved rounds)
# Needs root and `unshare` (as the end-to-end tests do).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=ON >/dev/null
cmake --build "$build" --target quillet e2e_log_server bench_e2e_world bench_run_cpu -j "${QUILLET_BENCH_JOBS:-4}" >/dev/null

world=$(mktemp -d /tmp/quillet-bench-bundle-XXXXXX)
trap 'rm -rf "$world"' EXIT
"$build/bench/bench_e2e_world" "$world"

unshare --mount --net --fork "$root/bench/bundle_sandbox.sh" "$world" "$build/tests/e2e/e2e_log_server" \
  "$build/bench/bench_run_cpu" "$runs" "$build/cmd/quillet/quillet" >"$world/results"

# results: "ROAD MICROSECONDS" per run.
echo "CPU per verification, ms (median [min-max] of $runs interleaved runs):"
for road in searched bundle; do
  grep "^$road " "$world/results" | cut -d' ' -f2 | sort -n | awk -v r="$road" '
    { v[NR] = $1 }
    END { if (NR == 0) exit; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "  %-9s %7.1f [%.1f-%.1f]\n", r, m / 1000, v[1] / 1000, v[NR] / 1000 }'
done
