#!/usr/bin/env bash
# CPU time and peak RSS of the provenance path (envelope, signature check,
# claim stage, statement printed) for signed statements of 1, 10 and 100 MiB,
# before and after side by side: "before" is the tree at BEFORE_COMMIT
# (default b162f6e), built once in its own directory with the same driver.
# Usage: bench/statement.sh [MIB...]   (default: 1 10 100)
# SHAPES (default "materials"): the statements' bulk, any of materials,
# subjects (empty ones) and environment (members of a few bytes); see
# bench/statement.cpp. A statement the driver refuses (exit 1) shows its
# peak RSS with "refused" in the CPU column.
# Environment: RUNS (default 3), BEFORE_COMMIT, BEFORE_TREE (where the
# "before" tree is unpacked and built; default /tmp/quillet-bench-before-COMMIT),
# BEFORE_TIMEOUT seconds per "before" run (default 180; slower runs show "-").
# Targets: CPU linear in the size (10 MiB within 1 s), peak RSS within
# 2x the provenance file plus 64 MiB for every shape, or a refusal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 10 100)
runs=${RUNS:-3}
before_commit=${BEFORE_COMMIT:-b162f6e}
before_tree=${BEFORE_TREE:-/tmp/quillet-bench-before-$before_commit}
before_timeout=${BEFORE_TIMEOUT:-180}

build=$root/build/bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build "$build" --target bench_statement -j "$(nproc)" >/dev/null
after="$build/bench/bench_statement"

if [[ ! -d $before_tree ]]; then
  mkdir -p "$before_tree"
  git -C "$root" archive "$before_commit" | tar -x -C "$before_tree"
fi
{ echo "#define QUILLET_BENCH_BEFORE 1"; cat "$root/bench/statement.cpp"; } >"$before_tree/bench/statement.cpp"
cmake -S "$before_tree" -B "$before_tree/build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build "$before_tree/build" --target bench_statement -j "$(nproc)" >/dev/null
before="$before_tree/build/bench/bench_statement"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One run: "CPU_SECONDS PEAK_KIB"; "refused PEAK_KIB" when the driver
# refused the statement (exit 1), "- -" when it failed otherwise or timed out.
measure() {
  local limit=$1
  shift
  local out status=0
  out=$( { /usr/bin/time -f '%U %S %M' timeout "$limit" "$@" >"$tmp/out"; } 2>&1 ) || status=$?
  if [[ $status == 0 ]]; then
    awk '{ printf "%.2f %d\n", $1 + $2, $3 }' <<<"$(tail -1 <<<"$out")"
  elif [[ $status == 1 ]]; then
    awk '{ printf "refused %d\n", $3 }' <<<"$(tail -1 <<<"$out")"
  else
    echo "- -"
  fi
}

# Median, min and max of numbers on standard input ("-" when any is "-",
# "refused" when any is).
stats() {
  sort -g | awk '{ v[NR] = $1; if ($1 == "-") bad = 1; if ($1 == "refused") refused = 1 }
    END { if (bad || NR == 0) { print "-"; exit }
          if (refused) { print "refused"; exit }
          printf "%s [%s-%s]\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}

printf '%-11s %-5s %9s | %-22s %-22s | %-22s %-22s | %s\n' shape MiB file_MiB "cpu_s before" "cpu_s after" \
  "rss_MiB before" "rss_MiB after" "after rss/file"
read -r -a shapes <<<"${SHAPES:-materials}"
for shape in "${shapes[@]}"; do
for mib in "${sizes[@]}"; do
  dir="$tmp/$shape-$mib"
  mkdir -p "$dir"
  "$after" make "$mib" "$dir" "$shape"
  file_kib=$(( $(stat -c %s "$dir/provenance.json") / 1024 ))
  # The statement printed, when the driver prints one, is what both sides must print.
  rm -f "$tmp/want"
  if "$after" verify "$dir" >"$tmp/out" 2>/dev/null; then sha256sum <"$tmp/out" >"$tmp/want"; fi
  declare -A cpu=() rss=()
  for side in before after; do
    driver=${!side}
    limit=100000
    [[ $side == before ]] && limit=$before_timeout
    : >"$tmp/cpu" && : >"$tmp/rss"
    for _ in $(seq "$runs"); do
      read -r c r < <(measure "$limit" "$driver" verify "$dir")
      if [[ $c != - && $c != refused && -e $tmp/want ]] && ! sha256sum <"$tmp/out" | cmp -s - "$tmp/want"; then
        echo "$side printed another statement for $mib MiB" >&2
        exit 1
      fi
      echo "$c" >>"$tmp/cpu"
      if [[ $r == - ]]; then echo - >>"$tmp/rss"; else awk -v k="$r" 'BEGIN { printf "%.0f\n", k / 1024 }' >>"$tmp/rss"; fi
      [[ $c == - ]] && break  # a timed-out run is not repeated
    done
    cpu[$side]=$(stats <"$tmp/cpu")
    rss[$side]=$(stats <"$tmp/rss")
  done
  ratio=$(awk -v r="${rss[after]%% *}" -v f="$file_kib" 'BEGIN { printf "%.2f", r * 1024 / f }')
  printf '%-11s %-5s %9.1f | %-22s %-22s | %-22s %-22s | %s\n' "$shape" "$mib" \
    "$(awk -v k="$file_kib" 'BEGIN { print k / 1024 }')" "${cpu[before]}" "${cpu[after]}" "${rss[before]}" "${rss[after]}" "$ratio"
done
done
echo "(medians of $runs runs, [min-max]; cpu = user + system; '-' = over ${before_timeout}s or failed)"
