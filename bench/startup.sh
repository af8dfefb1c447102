#!/usr/bin/env bash
# CPU of a run that makes no request, `quillet -h`, against `/bin/true`, and
# the shared libraries each maps (LD_DEBUG=libs).
#
# Usage: bench/startup.sh [RUNS]          (default 200 interleaved rounds)
#   QUILLET_BEFORE=/path/to/quillet       also measures another build (e.g. the
#                                         starting commit's) in the same rounds
# Target: quillet -h <= 3.5x /bin/true (medians of the same rounds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-200}
build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=ON >/dev/null
cmake --build "$build" --target quillet bench_run_cpu -j "$(nproc)" >/dev/null
run_cpu=$build/bench/bench_run_cpu

bins=("after=$build/cmd/quillet/quillet")
[[ -n ${QUILLET_BEFORE:-} ]] && bins=("before=$QUILLET_BEFORE" "${bins[@]}")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Measured as copies, as a package installs them (see bench_install in
# bench/lib.sh): how the linker wrote a file changes what mapping it costs.
for i in "${!bins[@]}"; do
  cp "${bins[i]#*=}" "$tmp/${bins[i]%%=*}"
  bins[i]=${bins[i]%%=*}=$tmp/${bins[i]%%=*}
done

# results: "NAME MICROSECONDS" per run.
for ((i = 0; i < runs; i++)); do
  echo "true $("$run_cpu" /dev/null /dev/null /bin/true | cut -d' ' -f1)"
  for bin in "${bins[@]}"; do
    echo "${bin%%=*} $("$run_cpu" /dev/null /dev/null "${bin#*=}" -h | cut -d' ' -f1)"
  done
done >"$tmp/results"

median() {
  grep "^$1 " "$tmp/results" | cut -d' ' -f2 | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
t=$(median true)
echo "CPU per run, ms (median of $runs interleaved rounds):"
printf '  %-22s %6.2f\n' "/bin/true" "$(awk -v a="$t" 'BEGIN { print a / 1000 }')"
for bin in "${bins[@]}"; do
  name=${bin%%=*}
  m=$(median "$name")
  printf '  %-22s %6.2f   %.2fx /bin/true\n' "$name quillet -h" "$(awk -v a="$m" 'BEGIN { print a / 1000 }')" \
    "$(awk -v a="$m" -v b="$t" 'BEGIN { print a / b }')"
done
echo "shared libraries mapped by quillet -h:"
for bin in "${bins[@]}"; do
  libs=$(LD_DEBUG=libs "${bin#*=}" -h 2>&1 >/dev/null | awk '/calling init:/ { n = split($NF, p, "/"); print p[n] }' |
    sort | tr '\n' ' ')
  printf '  %-7s %s libraries: %s\n' "${bin%%=*}" "$(wc -w <<<"$libs")" "$libs"
done
