#!/bin/sh
# The inside of bench/bundle.sh, run by `unshare --mount --net --fork`.
#
# Usage: bundle_sandbox.sh WORLD SERVER RUN_CPU RUNS QUILLET
#
# Like tests/e2e/sandbox.sh: WORLD/hosts over /etc/hosts, the test TLS CA
# alone in /etc/ssl/certs, the test log on 127.0.0.1:443. Each round runs the
# searched verification and the bundle verification once; each run's CPU time
# goes to standard output as "ROAD MICROSECONDS". Every run must pass.
set -eu
world=$1 server=$2 run_cpu=$3 runs=$4 quillet=$5

ip link set lo up
mount --bind "$world/hosts" /etc/hosts
mount -t tmpfs -o size=1m,mode=0755 quillet-bench-certs /etc/ssl/certs
cp "$world"/certs/* /etc/ssl/certs/

rm -f "$world/ready"
"$server" "$world" >"$world/server.log" 2>&1 &
server_pid=$!
while [ ! -e "$world/ready" ]; do
  kill -0 "$server_pid" 2>/dev/null || { echo "log server did not start" >&2; exit 3; }
  sleep 0.01
done

files="SIGSTORE_REKOR_PUBLIC_KEY=$world/rekor.pub SIGSTORE_ROOT_FILE=$world/fulcio-roots.pem"
files="$files SIGSTORE_CT_LOG_PUBLIC_KEY_FILE=$world/ctfe.pub"

# One verification: ROAD PROVENANCE; it must pass.
run() {
  # shellcheck disable=SC2086 # files: words without spaces
  result=$("$run_cpu" "$world/out" "$world/err" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$world/home" \
    TUF_ROOT="$world/tuf" $files "$quillet" --provenance "$2" --artifact-path "$world/app" \
    --source github.com/octo/app)
  case $result in
    *" 0") ;;
    *) echo "$1 failed: $(cat "$world/err")" >&2; exit 4 ;;
  esac
  echo "$1 ${result% *}"
}

run searched "$world/provenance.json" >/dev/null  # warm-up
i=0
while [ "$i" -lt "$runs" ]; do
  run searched "$world/provenance.json"
  run bundle "$world/provenance.sigstore.json"
  i=$((i + 1))
done
kill "$server_pid"
wait "$server_pid" 2>/dev/null || true
