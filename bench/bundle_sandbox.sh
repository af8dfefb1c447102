#!/bin/sh
# The inside of bench/bundle.sh, run by `unshare --mount --net --fork`.
#
# Usage: bundle_sandbox.sh WORLD SERVER RUN_CPU RUNS NAME=QUILLET...
#
# The test TLS CA alone in /etc/ssl/certs (see bench/sandbox_lib.sh). Each
# round runs, for each build in turn, the searched verification and the
# bundle verification, each with the trust files and with the trusted root
# alone; each run's CPU time goes to standard output as
# "NAME ROAD MICROSECONDS". Then, once per build and road, its peak RSS as
# "rss NAME ROAD KILOBYTES" and the shared libraries the loader initialised
# as "libs NAME ROAD LIBRARIES...". Every run must pass.
set -eu
world=$1 server=$2 run_cpu=$3 runs=$4
shift 4

# shellcheck source=bench/sandbox_lib.sh
. "$(dirname "$0")/sandbox_lib.sh"
use_test_ca_alone
start_server

# Runs one verification: WRAPPER QUILLET ROAD [SETTING], the wrapper (its words
# without spaces, ending in what clears the environment and takes the
# settings that follow) before the whole command, the setting among its
# environment.
command_of() {
  case $3 in
    searched) trust=$files provenance=$world/provenance.json ;;
    searched-root) trust="QUILLET_TRUSTED_ROOT=$world/trusted_root.json" provenance=$world/provenance.json ;;
    bundle) trust=$files provenance=$world/provenance.sigstore.json ;;
    bundle-root) trust="QUILLET_TRUSTED_ROOT=$world/trusted_root.json" provenance=$world/provenance.sigstore.json ;;
  esac
  # shellcheck disable=SC2086 # wrapper, trust: words without spaces
  set -- $1 PATH=/usr/bin:/bin HOME="$world/home" TUF_ROOT="$world/tuf" $trust ${4-} "$2" \
    --provenance "$provenance" --artifact-path "$world/app" --source github.com/octo/app
  "$@"
}

# One verification: NAME QUILLET ROAD; it must pass.
run() {
  result=$(command_of "$measure $world/out $world/err -i" "$2" "$3")
  case $result in
    *" 0") ;;
    *) echo "$1 $3 failed: $(cat "$world/err")" >&2; exit 4 ;;
  esac
  echo "$1 $3 ${result% *}"
}

for bin in "$@"; do run "${bin%%=*}" "${bin#*=}" searched >/dev/null; done  # warm-up
i=0
while [ "$i" -lt "$runs" ]; do
  for bin in "$@"; do
    for road in searched searched-root bundle bundle-root; do run "${bin%%=*}" "${bin#*=}" "$road"; done
  done
  i=$((i + 1))
done
for bin in "$@"; do
  for road in searched searched-root bundle bundle-root; do
    echo "rss ${bin%%=*} $road $(command_of "/usr/bin/time -f %M -o $world/rss /usr/bin/env -i" "${bin#*=}" "$road" >/dev/null 2>&1 &&
      cat "$world/rss")"
    libs=$(command_of "/usr/bin/env -i" "${bin#*=}" "$road" LD_DEBUG=libs 2>&1 >/dev/null |
      awk '/calling init:/ { n = split($NF, p, "/"); print p[n] }' | sort | tr '\n' ' ')
    echo "libs ${bin%%=*} $road $libs"
  done
done
stop_server
