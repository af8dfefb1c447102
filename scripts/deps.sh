#!/usr/bin/env bash
# Makes sure the Debian packages quillet builds and tests with are installed.
# As root it installs what is missing; otherwise it prints the command to run.
# Usage: scripts/deps.sh [--test | --package | --fuzz]
#   --package adds what building and checking the Debian package needs
#   (scripts/package.sh); --test adds that and what the test suite and the
#   layout check (scripts/check_format.sh) need; --fuzz adds the compiler and
#   runtime of the fuzz targets (fuzz/run.sh).
set -euo pipefail

pkgs=(cmake g++ make pkg-config libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
      libyaml-cpp-dev libleveldb-dev libsnappy-dev liburiparser-dev)
package_pkgs=(dpkg-dev file man-db lintian)
case "${1:-}" in
  --test) pkgs+=(libgtest-dev libgmock-dev openssl iproute2 util-linux ca-certificates clang-format-14 faketime libnghttp2-dev
                 "${package_pkgs[@]}") ;;
  --package) pkgs+=("${package_pkgs[@]}") ;;
  --fuzz) pkgs+=(clang-19 libclang-rt-19-dev) ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  # One line says what is installed; the package manager's own output is kept
  # in a log and shown only when it fails.
  echo "installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
  log=$(mktemp "${TMPDIR:-/tmp}/quillet-deps.XXXXXX.log")
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "installing Debian packages failed; the package manager's output is kept in $log" >&2
    exit 1
  fi
  rm -f "$log"
else
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
