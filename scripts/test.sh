#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/test.sh [extra ctest arguments]
#   QUILLET_SANITIZE=1 builds and runs the suite under ASan+UBSan instead.
# The build's progress shows on one line on a terminal (elsewhere, one line
# says where it builds); its output is kept in BUILD/build.log, and only the
# compiler's diagnostics are shown: all of them when the build fails, the
# warnings when it succeeds. Of ctest's output, the tests that pass are left
# out (on a terminal they count up on one line); the failures with their
# output, the skipped tests and the summary stay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --test
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
if [[ "${QUILLET_SANITIZE:-0}" == "1" ]]; then
  build="$root/build/sanitize"
  extra=(-DQUILLET_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
else
  build="$root/build/test"
  extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
mkdir -p "$build"
log="$build/build.log"
tty=0
[[ -t 2 ]] && tty=1

if ! cmake -S "$root" -B "$build" -DQUILLET_WERROR=$werror "${extra[@]}" >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi

# Reads the build's output: on a terminal, shows its percentage on one line.
progress() {
  local line
  while IFS= read -r line; do
    [[ $tty == 1 && $line =~ ^\[\ *([0-9]+)%\] ]] && printf '\r\033[Kbuilding in %s: %s%%' "$build" "${BASH_REMATCH[1]}" >&2
  done
  [[ $tty == 1 ]] && printf '\r\033[K' >&2
  return 0
}
# What the build said besides its progress lines: the compiler's diagnostics.
diagnostics() { grep -Ev '^\[ *[0-9]+%\] ' "$log" || true; }

[[ $tty == 1 ]] || echo "building everything in $build (output in $log)" >&2
if ! cmake --build "$build" -j "$(nproc)" 2>&1 | tee "$log" | progress; then
  diagnostics >&2
  echo "the build failed; its whole output is in $log" >&2
  exit 1
fi
if grep -q 'warning:' "$log"; then
  diagnostics >&2
  echo "$(grep -c 'warning:' "$log") compiler warning(s); the build's output is in $log" >&2
fi

cd "$build"
ctest --output-on-failure --no-label-summary -j "$(nproc)" "$@" | awk -v tty="$tty" '
  /^ +Start +[0-9]+: / { next }
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: .* +Passed +[0-9.]+ sec$/ {
    if (tty == 1) { split($1, n, "/"); printf "\r\033[Ktests passed: %d of %d", ++passed, n[2] > "/dev/stderr" }
    next
  }
  { if (tty == 1) printf "\r\033[K" > "/dev/stderr"; print; fflush() }
'
