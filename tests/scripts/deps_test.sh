#!/usr/bin/env bash
# scripts/deps.sh, run against stand-ins for dpkg-query and apt-get: installing
# says one line; the package manager's output shows only when it fails, and
# then stays in the log file the script names.
# Usage: deps_test.sh REPOSITORY
set -euo pipefail
deps="$1/scripts/deps.sh"
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
# Every package but cmake and make is missing.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
for p; do :; done
case "$p" in cmake|make) echo "install ok installed" ;; esac
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/sh
for i in 1 2 3 4 5; do echo "apt-get progress $i: $*"; done
[ -z "${APT_FAIL:-}" ] || { echo "E: Unable to locate package $APT_FAIL" >&2; exit 100; }
STUB
chmod +x "$stubs/dpkg-query" "$stubs/apt-get"
failures=0
check() {  # WHAT WANT GOT
  if [[ "$2" != "$3" ]]; then
    printf 'FAIL %s\n  want: %s\n  got:  %s\n' "$1" "$2" "$3" >&2
    failures=$((failures + 1))
  fi
}

if [[ $(id -u) -ne 0 ]]; then
  echo "not root: deps.sh only prints the install command; nothing to check here"
  exit 0
fi

set +e
out=$(PATH="$stubs:$PATH" TMPDIR="$stubs" "$deps" 2>&1)
status=$?
set -e
check "status when installing works" 0 "$status"
# One line: the count, then as many names (cmake and make among them, as
# they are installed).
check "output when installing works is one line" 1 "$(grep -c . <<<"$out")"
if [[ $out =~ ^installing\ ([0-9]+)\ Debian\ packages:\ (.*)$ ]]; then
  read -ra names <<<"${BASH_REMATCH[2]}"
  check "the count of packages named" "${BASH_REMATCH[1]}" "${#names[@]}"
  check "installed packages left out" "" "$(printf '%s\n' "${names[@]}" | grep -x -e cmake -e make || true)"
else
  check "output when installing works" "installing N Debian packages: NAME..." "$out"
fi
check "logs left after success" "" "$(find "$stubs" -name 'quillet-deps.*')"

set +e
out=$(PATH="$stubs:$PATH" TMPDIR="$stubs" APT_FAIL=libfoo "$deps" 2>&1)
status=$?
set -e
check "status when installing fails" 1 "$status"
log=$(find "$stubs" -name 'quillet-deps.*')
check "one log kept after a failure" 1 "$(grep -c . <<<"$log")"
check "the failure's last line names the log" \
  "installing Debian packages failed; the package manager's output is kept in $log" "$(tail -n1 <<<"$out")"
check "the package manager's output shown" 1 "$(grep -c '^E: Unable to locate package libfoo$' <<<"$out")"
check "the package manager's output kept" 1 "$(grep -c '^E: Unable to locate package libfoo$' "$log")"

[[ $failures -eq 0 ]] || exit 1
echo "deps.sh: quiet when installing works, shows and keeps the output when it fails"
