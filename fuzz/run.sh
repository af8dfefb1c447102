#!/usr/bin/env bash
# Builds the fuzz targets (clang++-19, ASan+UBSan, in BUILD) and runs each
# for SECONDS, starting from its seeds (fuzz/corpus/NAME) plus what earlier
# runs found (BUILD/corpus/NAME). Then prints, per target, the time run,
# executions, coverage (edges and features), corpus size and findings; the
# input of a crash, leak, hang or out-of-memory is kept under
# BUILD/artifacts/NAME/ and the whole output in BUILD/logs/NAME.log.
#
# A finding is any of: a kept input (crash-, leak-, timeout-, oom-), a
# sanitizer report in the log (AddressSanitizer, LeakSanitizer, UBSan's
# "runtime error:", libFuzzer's own errors) or a fuzzer that did not exit 0.
# The build stops at the first UBSan report (-fno-sanitize-recover=all) and
# the sanitizer options below make sure no report is only logged.
#
# Usage: fuzz/run.sh SECONDS [NAME...]    (0 seconds: run the corpus once)
#   QUILLET_FUZZ_JOBS=N   runs N targets at once (default 1)
#   QUILLET_FUZZ_BUILD=DIR  the build tree (default build/fuzz)
#   QUILLET_FUZZ_KEEP_GOING=1  fuzz on after a finding (libFuzzer's fork mode,
#                         one worker): every finding is still kept and counted
# Exits with status 1 when any target has a finding, 2 on a usage or build
# error.
set -euo pipefail
if [[ $# -lt 1 || ! "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [NAME...]" >&2
  exit 2
fi
seconds=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLET_FUZZ_BUILD:-$root/build/fuzz}
jobs=${QUILLET_FUZZ_JOBS:-1}

mkdir -p "$build"
if ! { CXX=${CXX:-clang++-19} cmake -S "$root" -B "$build" -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF \
         -DQUILLET_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       nice cmake --build "$build" -j "$(nproc)"; } >"$build/build.log" 2>&1; then
  tail -30 "$build/build.log" >&2
  echo "fuzz build failed; see $build/build.log" >&2
  exit 2
fi

# Every report ends the run and leaves its input behind, whatever the caller's
# environment says (the later of two settings wins).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1:abort_on_error=0"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:halt_on_error=1"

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
  if [[ "${QUILLET_FUZZ_KEEP_GOING:-0}" == 1 && "$seconds" != 0 ]]; then
    limit+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  # New findings go to the first directory (the working corpus); the seeds
  # in the repository are only read.
  local t0 rc=0
  t0=$(date +%s)
  "$exe" "${limit[@]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  echo $(( $(date +%s) - t0 )) >"$build/logs/$name.seconds"
  echo "$rc" >"$build/logs/$name.status"
}

start=$(date +%s)
for name in "${names[@]}"; do
  if [[ ! -x "$build/fuzz/fuzz_$name" ]]; then
    echo "no fuzz target named $name" >&2
    exit 2
  fi
  mkdir -p "$build/artifacts/$name" "$build/logs"
  touch "$build/artifacts/$name/.since"
  rm -f "$build/logs/$name.log" "$build/logs/$name.status" "$build/logs/$name.seconds"
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$name" &
done
wait

# Lines that start a sanitizer's or libFuzzer's report.
report='(ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|: runtime error: |SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer|^property violated: )'

status=0
printf '%-18s %8s %12s %8s %8s %7s %8s\n' target seconds executions cov ft corpus findings
for name in "${names[@]}"; do
  log="$build/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  # Fork mode prints no final stats: its last "#N:" line counts them.
  [[ -z "$execs" ]] && execs=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 | sed -n 's/^#\([0-9]*\).*/\1/p' || true)
  time=$(cat "$build/logs/$name.seconds" 2>/dev/null || true)
  rc=$(cat "$build/logs/$name.status" 2>/dev/null || echo missing)
  line=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$line")
  found=$(find "$build/artifacts/$name" -type f \( -name 'crash-*' -o -name 'leak-*' \
          -o -name 'timeout-*' -o -name 'oom-*' \) -newer "$build/artifacts/$name/.since" | sort)
  count=$(grep -c . <<<"$found" || true)
  reports=$(grep -cE "$report" "$log" || true)
  findings=$count
  # A report or a failed exit without a kept input still counts once.
  if [[ $findings -eq 0 && ( $reports -gt 0 || "$rc" != 0 ) ]]; then findings=1; fi
  printf '%-18s %8s %12s %8s %8s %7s %8s\n' "$name" "${time:--}" "${execs:--}" "${cov:--}" \
    "${ft:--}" "${corp:--}" "$findings"
  if [[ $findings -gt 0 ]]; then
    status=1
    [[ -n "$found" ]] && sed 's/^/    /' <<<"$found"
    [[ "$rc" != 0 ]] && echo "    exit status $rc; log: $log"
    grep -E "$report" "$log" | head -5 | sed 's/^/    /' || true
  fi
done
echo "total wall time: $(( $(date +%s) - start )) s" >&2
exit $status
