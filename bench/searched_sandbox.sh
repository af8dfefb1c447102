#!/bin/sh
# The inside of bench/searched.sh, run by `unshare --mount --net --fork`.
#
# Usage: searched_sandbox.sh WORLD SERVER RUN_CPU RUNS NAME=QUILLET NAME=QUILLET
#
# The test TLS CA alone in /etc/ssl/certs (see bench/sandbox_lib.sh). Each
# round runs the searched verification once with each build, the first one
# first in even rounds and last in odd ones; each run's CPU time goes to
# standard output as "NAME ROUND MICROSECONDS". Every run must pass.
set -eu
world=$1 server=$2 run_cpu=$3 runs=$4
first=$5 second=$6

# shellcheck source=bench/sandbox_lib.sh
. "$(dirname "$0")/sandbox_lib.sh"
use_test_ca_alone
start_server

# One verification: NAME=QUILLET ROUND; it must pass.
run() {
  # shellcheck disable=SC2086 # measure, files: words without spaces
  result=$($measure "$world/out" "$world/err" -i PATH=/usr/bin:/bin HOME="$world/home" \
    TUF_ROOT="$world/tuf" $files "${1#*=}" --provenance "$world/provenance.json" --artifact-path "$world/app" \
    --source github.com/octo/app)
  case $result in
    *" 0") ;;
    *) echo "${1%%=*} failed: $(cat "$world/err")" >&2; exit 4 ;;
  esac
  echo "${1%%=*} $2 ${result% *}"
}

run "$first" warm-up >/dev/null
run "$second" warm-up >/dev/null
i=0
while [ "$i" -lt "$runs" ]; do
  if [ $((i % 2)) -eq 0 ]; then
    run "$first" "$i"
    run "$second" "$i"
  else
    run "$second" "$i"
    run "$first" "$i"
  fi
  i=$((i + 1))
done
stop_server
