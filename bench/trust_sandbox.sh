#!/bin/sh
# The inside of bench/trust.sh, run by `unshare --mount --net --fork`.
#
# Usage: trust_sandbox.sh WORLD SERVER RUN_CPU RUNS NAME=QUILLET...
#
# The test log and mirror on 127.0.0.1:443 (see bench/sandbox_lib.sh). Two
# system CA stores take turns over /etc/ssl/certs: "1cert" holds the test
# TLS CA alone; "system" holds the real store's certificates with the test
# CA added to the bundle and under its hashed name. Each round runs every binary in every configuration once;
# each run's CPU time goes to standard output as "NAME CONFIG MICROSECONDS".
# Then each binary makes one cold TUF run against a freshly started server,
# whose connections to the mirror are counted: "connections NAME N".
set -eu
world=$1 server=$2 run_cpu=$3 runs=$4
shift 4

# shellcheck source=bench/sandbox_lib.sh
. "$(dirname "$0")/sandbox_lib.sh"

# The two CA stores, made before the real one is covered.
mkdir -p "$world/ca-1cert" "$world/ca-system"
cp "$world"/certs/* "$world/ca-1cert/"
cp -a /etc/ssl/certs/. "$world/ca-system/"
rm -f "$world/ca-system/ca-certificates.crt"
cat /etc/ssl/certs/ca-certificates.crt "$world/certs/ca-certificates.crt" >"$world/ca-system/ca-certificates.crt"
for f in "$world"/certs/*.0; do cp "$f" "$world/ca-system/"; done
use_store() { umount /etc/ssl/certs 2>/dev/null || true; mount --bind "$world/ca-$1" /etc/ssl/certs; }

args="--provenance $world/provenance.json --artifact-path $world/app --source github.com/octo/app"
cp -a "$world/tuf" "$world/tuf-seed"

# One verification: NAME BINARY CONFIG STORE TUF_ROOT [SETTINGS...]; it must pass.
run() {
  name=$1 bin=$2 config=$3 store=$4 tuf=$5
  shift 5
  use_store "$store"
  # shellcheck disable=SC2086 # args: words without spaces
  set -- $measure "$world/out" "$world/err" -i PATH=/usr/bin:/bin HOME="$world/home" \
    TUF_ROOT="$tuf" "$@" "$bin" $args
  result=$("$@")
  case $result in
    *" 0") ;;
    *) echo "$name $config failed: $(cat "$world/err")" >&2; exit 4 ;;
  esac
  echo "$name $config ${result% *}"
}

start_server
# Warm copies, one per binary, brought up to date by a first run.
for bin in "$@"; do
  name=${bin%%=*}
  rm -rf "$world/tuf-$name"
  cp -a "$world/tuf-seed" "$world/tuf-$name"
  run "$name" "${bin#*=}" warmup system "$world/tuf-$name" >/dev/null
done
i=0
while [ "$i" -lt "$runs" ]; do
  for bin in "$@"; do
    name=${bin%%=*} path=${bin#*=}
    # shellcheck disable=SC2086 # files: words without spaces
    run "$name" "$path" env-1cert 1cert "$world/tuf-$name" $files
    # shellcheck disable=SC2086
    run "$name" "$path" env-system system "$world/tuf-$name" $files
    run "$name" "$path" tuf-warm-system system "$world/tuf-$name"
    run "$name" "$path" tuf-warm-1cert 1cert "$world/tuf-$name"
    rm -rf "$world/tuf-cold"
    cp -a "$world/tuf-seed" "$world/tuf-cold"
    run "$name" "$path" tuf-cold-system system "$world/tuf-cold"
  done
  i=$((i + 1))
done
stop_server

for bin in "$@"; do
  name=${bin%%=*}
  rm -rf "$world/tuf-cold"
  cp -a "$world/tuf-seed" "$world/tuf-cold"
  start_server
  run "$name" "${bin#*=}" probe system "$world/tuf-cold" >/dev/null
  stop_server
  n=$(awk '$2 == "tuf-mirror.e2e.test" { print $1 }' "$world/connections" | sort -u | wc -l)
  echo "connections $name $n"
done
