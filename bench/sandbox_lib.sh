# shellcheck shell=sh disable=SC2034,SC2154 # set by, and for, the script that sources this
# Shared by the insides of the end-to-end benchmarks (bench/*_sandbox.sh),
# run by `unshare --mount --net --fork`; sourced with `world`, `server` and
# `run_cpu` set. Like tests/e2e/sandbox.sh: WORLD/hosts over /etc/hosts and
# the loopback up, so that the public log's host name (and the mirror's)
# leads to the test log on 127.0.0.1:443.

ip link set lo up
mount --bind "$world/hosts" /etc/hosts

# The test TLS CA alone in /etc/ssl/certs.
use_test_ca_alone() {
  mount -t tmpfs -o size=1m,mode=0755 quillet-bench-certs /etc/ssl/certs
  cp "$world"/certs/* /etc/ssl/certs/
}

start_server() {
  rm -f "$world/ready"
  "$server" "$world" >"$world/server.log" 2>&1 &
  server_pid=$!
  while [ ! -e "$world/ready" ]; do
    kill -0 "$server_pid" 2>/dev/null || { echo "log server did not start" >&2; exit 3; }
    sleep 0.01
  done
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }

# The trust material as the environment's files name it.
files="SIGSTORE_REKOR_PUBLIC_KEY=$world/rekor.pub SIGSTORE_ROOT_FILE=$world/fulcio-roots.pem"
files="$files SIGSTORE_CT_LOG_PUBLIC_KEY_FILE=$world/ctfe.pub"

# The CPU meter on the benchmark's core: `$measure OUT ERR [-i NAME=VALUE...] COMMAND...`
# (bench/run_cpu.cpp; with -i, the settings are the whole environment).
measure="taskset -c ${QUILLET_BENCH_CPU:-0} $run_cpu"
