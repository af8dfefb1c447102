#!/usr/bin/env bash
# Checks that the Debian package is reproducible: the committed tree (HEAD when
# the check starts) is exported into two folders of different names and
# lengths, each makes its package with scripts/package.sh, and the two .deb
# files must be identical byte for byte. Prints the two packages' SHA-256
# digests.
# Usage: scripts/check_reproducible.sh [WORKDIR]   (default: a temporary folder, removed after)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -n ${1:-} ]]; then
  work=$(realpath -m "$1")
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
rev=$(git -C "$root" rev-parse HEAD)  # once: HEAD may move while the two build
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$rev")
export SOURCE_DATE_EPOCH
debs=()
for dir in "$work/a" "$work/second-tree"; do
  rm -rf "$dir"
  mkdir -p "$dir"
  git -C "$root" archive "$rev" | tar -x -C "$dir"
  debs+=("$("$dir/scripts/package.sh")")
done
sha256sum "${debs[@]}"
if ! cmp "${debs[0]}" "${debs[1]}"; then
  echo "the package is not reproducible: two builds of ${rev:0:12} differ" >&2
  exit 1
fi
