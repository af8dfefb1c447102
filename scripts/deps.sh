#!/usr/bin/env bash
# Makes sure the Debian packages quillet builds and tests with are installed.
# As root it installs what is missing; otherwise it prints the command to run.
# Usage: scripts/deps.sh [--test]   (--test adds what the test suite needs)
set -euo pipefail

pkgs=(cmake g++ make pkg-config libssl-dev libcurl4-openssl-dev nlohmann-json3-dev
      libyaml-cpp-dev libleveldb-dev)
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=(libgtest-dev libgmock-dev openssl iproute2 util-linux ca-certificates)
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
