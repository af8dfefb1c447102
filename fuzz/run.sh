#!/usr/bin/env bash
# Builds the fuzz targets (clang++-19, ASan+UBSan, build/fuzz) and runs each
# for SECONDS, starting from its seeds (fuzz/corpus/NAME) plus what earlier
# runs found (build/fuzz/corpus/NAME). Then prints, per target, the time run,
# executions, coverage (edges and features), corpus size and crashes; the
# input of a crash, leak, hang or out-of-memory is kept under
# build/fuzz/artifacts/NAME/ and its report in build/fuzz/logs/NAME.log.
#
# Usage: fuzz/run.sh SECONDS [NAME...]    (0 seconds: run the corpus once)
#   QUILLET_FUZZ_JOBS=N   runs N targets at once (default 1)
# Exits with status 1 when any target crashed.
set -euo pipefail
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [NAME...]" >&2
  exit 2
fi
seconds=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
jobs=${QUILLET_FUZZ_JOBS:-1}

CXX=${CXX:-clang++-19} cmake -S "$root" -B "$build" -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF \
  -DQUILLET_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

if [[ $# -gt 0 ]]; then
  names=("$@")
else
  names=()
  for f in "$root"/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    names+=("$n")
  done
fi

run_one() {
  local name=$1 exe="$build/fuzz/fuzz_$1"
  local corpus="$build/corpus/$name" artifacts="$build/artifacts/$name" log="$build/logs/$name.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local seeds=()
  [[ -d "$root/fuzz/corpus/$name" ]] && seeds=("$root/fuzz/corpus/$name")
  local limit=(-max_total_time="$seconds")
  [[ "$seconds" == 0 ]] && limit=(-runs=0)
  # New findings go to the first directory (the working corpus); the seeds
  # in the repository are only read.
  local t0
  t0=$(date +%s)
  "$exe" "${limit[@]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || true
  echo $(( $(date +%s) - t0 )) >"$build/logs/$name.seconds"
}

start=$(date +%s)
for name in "${names[@]}"; do
  if [[ ! -x "$build/fuzz/fuzz_$name" ]]; then
    echo "no fuzz target named $name" >&2
    exit 2
  fi
  mkdir -p "$build/artifacts/$name"
  touch "$build/artifacts/$name/.since"
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$name" &
done
wait

status=0
printf '%-18s %8s %12s %8s %8s %7s %s\n' target seconds executions cov ft corpus crashes
for name in "${names[@]}"; do
  log="$build/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  time=$(cat "$build/logs/$name.seconds")
  line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$line")
  found=$(find "$build/artifacts/$name" -type f \( -name 'crash-*' -o -name 'leak-*' \
          -o -name 'timeout-*' -o -name 'oom-*' \) -newer "$build/artifacts/$name/.since" | sort)
  count=$(grep -c . <<<"$found" || true)
  printf '%-18s %8s %12s %8s %8s %7s %s\n' "$name" "${time:--}" "${execs:--}" "${cov:--}" \
    "${ft:--}" "${corp:--}" "$count"
  if [[ $count -gt 0 ]]; then
    status=1
    sed 's/^/    /' <<<"$found"
  fi
done
echo "total wall time: $(( $(date +%s) - start )) s" >&2
exit $status
