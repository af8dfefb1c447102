#!/bin/sh
# Runs one quillet verification against the test log, inside the mount and
# network namespace that `unshare --mount --net --fork` gives this script.
#
# Usage: sandbox.sh WORLD SERVER STDOUT QUILLET [quillet arguments...]
#
# WORLD is a directory the test wrote: hosts, certs/ (the test TLS CA as
# ca-certificates.crt and under its hashed name), home/, tuf/, the trust files
# named below (not passed when WORLD/trust-from-mirror exists: the trust
# material then comes from the TUF mirror the local copy names; when
# WORLD/trust-from-trusted-root exists, QUILLET_TRUSTED_ROOT naming
# WORLD/trusted_root.json is passed instead) and whatever
# SERVER reads. The log host resolves to 127.0.0.1
# through a hosts file bound over /etc/hosts; /etc/ssl/certs becomes a tmpfs
# that holds only the test TLS CA; SERVER listens with TLS on 127.0.0.1:443 and creates
# WORLD/ready once it does. quillet's standard output, standard error and exit
# status land in WORLD/stdout, WORLD/stderr and WORLD/status; the server's own
# output in WORLD/server.log. STDOUT says where quillet's standard output goes
# instead, when it is not "file": "closed" (no descriptor 1), "full" (/dev/full)
# or "broken-pipe" (a pipe whose reading end is already closed), or
# "late-pipes": standard output and error are both non-blocking pipes that
# the reader e2e_late_reader (beside SERVER) leaves unread until one is full.
# WORLD/no-log, when it exists, starts no server at all.
# WORLD/environment, when it exists, holds more NAME=VALUE settings for
# quillet (separated by white space; they override the trust file settings).
# WORLD/address-space-limit, when it exists, holds the byte limit of quillet's
# address space (prlimit --as).
set -eu
world=$1 server=$2 stdout_to=$3 quillet=$4
shift 4

ip link set lo up
mount --bind "$world/hosts" /etc/hosts
mount -t tmpfs -o size=1m,mode=0755 quillet-e2e-certs /etc/ssl/certs
cp "$world"/certs/* /etc/ssl/certs/
# WORLD/tuf-read-only: quillet finds its local TUF copy on a read-only mount.
if [ -e "$world/tuf-read-only" ]; then
  mount --bind "$world/tuf" "$world/tuf"
  mount -o remount,ro,bind "$world/tuf"
fi

rm -f "$world/ready"
server_pid=
if [ -e "$world/no-log" ]; then
  # WORLD/no-log: nothing listens; the namespace's network holds no service.
  : >"$world/server.log"
else
  "$server" "$world" >"$world/server.log" 2>&1 &
  server_pid=$!
  # Wait for the listening socket, or for the server to give up.
  while [ ! -e "$world/ready" ]; do
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "log server did not start; see $world/server.log" >&2
      exit 3
    fi
    sleep 0.01
  done
fi

trust_files="SIGSTORE_REKOR_PUBLIC_KEY=$world/rekor.pub SIGSTORE_ROOT_FILE=$world/fulcio-roots.pem"
trust_files="$trust_files SIGSTORE_CT_LOG_PUBLIC_KEY_FILE=$world/ctfe.pub"
[ -e "$world/trust-from-mirror" ] && trust_files=
[ -e "$world/trust-from-trusted-root" ] && trust_files="QUILLET_TRUSTED_ROOT=$world/trusted_root.json"
extra_env=
[ -e "$world/environment" ] && extra_env=$(cat "$world/environment")
limit=
[ -e "$world/address-space-limit" ] && limit="prlimit --as=$(cat "$world/address-space-limit")"

wrap=
[ "$stdout_to" = late-pipes ] && wrap="$(dirname "$server")/e2e_late_reader $world/stdout $world/stderr"

# A hung verification ends after two minutes (status 124) rather than never.
run_quillet() {
  # shellcheck disable=SC2086 # wrap, limit, trust_files, extra_env: words without spaces, split on purpose
  $wrap timeout 120 $limit env -i PATH=/usr/bin:/bin HOME="$world/home" TUF_ROOT="$world/tuf" $trust_files $extra_env \
    ${ASAN_OPTIONS+ASAN_OPTIONS="$ASAN_OPTIONS"} ${UBSAN_OPTIONS+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    "$quillet" "$@"
}

: >"$world/stdout"
set +e
case $stdout_to in
  file) run_quillet "$@" >"$world/stdout" 2>"$world/stderr" ;;
  closed) run_quillet "$@" >&- 2>"$world/stderr" ;;
  full) run_quillet "$@" >/dev/full 2>"$world/stderr" ;;
  broken-pipe)
    # Open both ends, then close the only reader: every write fails with EPIPE.
    mkfifo "$world/stdout-pipe"
    exec 4<>"$world/stdout-pipe" 3>"$world/stdout-pipe" 4<&-
    run_quillet "$@" >&3 3>&- 2>"$world/stderr" ;;
  late-pipes) run_quillet "$@" ;;
  *) echo "unknown STDOUT $stdout_to" >&2; exit 3 ;;
esac
echo $? >"$world/status"
if [ -n "$server_pid" ]; then
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
fi
exit 0
