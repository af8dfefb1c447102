#!/usr/bin/env bash
# Throughput of quillet's artifact hashing path against `openssl dgst -sha256`
# and `sha256sum` on one 1 GiB file, and the path's peak RSS for an empty,
# a 64 MiB and a 1 GiB artifact.
# Usage: bench/hash.sh [BUILD_DIR]   (default: build/bench, configured Release)
# Targets: quillet >= 0.95x openssl; peak RSS flat in the artifact's size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
if [[ $# -eq 0 ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
  cmake --build "$build" --target bench_hash -j "$(nproc)" >/dev/null
fi
driver="$build/bench/bench_hash"
[[ -x $driver ]] || { echo "no $driver; build the bench_hash target first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/empty"
head -c $((64 << 20)) /dev/urandom >"$tmp/64m"
head -c $((1 << 30)) /dev/urandom >"$tmp/1g"
cat "$tmp/1g" >/dev/null  # warm the page cache

# Best wall time in seconds of three runs of a command.
best() {
  local best_t="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    if [[ -z $best_t ]] || awk -v t="$t" -v b="$best_t" 'BEGIN { exit !(t < b) }'; then best_t=$t; fi
  done
  echo "$best_t"
}

# The three digests must agree before their speed means anything.
want=$(sha256sum "$tmp/1g" | cut -d' ' -f1)
got=$("$driver" "$tmp/1g" | cut -d' ' -f1)
[[ $got == "$want" ]] || { echo "digest mismatch: quillet $got, sha256sum $want" >&2; exit 1; }

t_q=$(best "$driver" "$tmp/1g")
t_o=$(best openssl dgst -sha256 "$tmp/1g")
t_s=$(best sha256sum "$tmp/1g")
mib() { awk -v t="$1" 'BEGIN { printf "%.0f", 1024 / t }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
echo "1 GiB, best of 3 (MiB/s):"
printf '  quillet    %6s\n  openssl    %6s\n  sha256sum  %6s\n' "$(mib "$t_q")" "$(mib "$t_o")" "$(mib "$t_s")"
echo "throughput ratio quillet/openssl:   $(ratio "$t_o" "$t_q")"
echo "throughput ratio quillet/sha256sum: $(ratio "$t_s" "$t_q")"

echo "peak RSS of quillet's hashing path (KiB):"
for f in empty 64m 1g; do
  rss=$( { /usr/bin/time -f %M "$driver" "$tmp/$f" >/dev/null; } 2>&1 )
  printf '  %-6s %s\n' "$f" "$rss"
done
