#!/usr/bin/env bash
# Builds the Debian package of quillet from a release build and checks it.
# Usage: scripts/package.sh [OUTDIR]   (default build/package; the .deb lands there)
#
# Checks, with dpkg-deb: the control data (name, version, architecture, and a
# dependency on the package of every shared library the binary needs, as
# dpkg-shlibdeps computes them), the contents (the binary, the manual page,
# the licence, the README, the changelog and the copyright file under /usr,
# and nothing of the sample or test programs), that the packaged binary
# prints its usage, and that the packaged manual page renders without
# warnings and names every flag. Then lintian: no error, and no warning but
# the ones listed below with the reason they stay.
#
# File times in the package are SOURCE_DATE_EPOCH: the time of the last
# commit unless set. With the compiler told to leave the folders' paths out,
# two builds of one commit in different folders give the same bytes
# (scripts/check_reproducible.sh checks that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --package
build=$(realpath -m "${1:-$root/build/package}")
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    { echo "not a git checkout: set SOURCE_DATE_EPOCH to the time the package should carry" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target quillet -j "$(nproc)" >/dev/null
rm -f "$build"/quillet_*.deb
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/quillet_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "cpack made no single quillet_*.deb in $build" >&2; exit 1; }
deb=${debs[0]}

failures=0
fail() { echo "package check failed: $*" >&2; failures=$((failures + 1)); }

# Control data.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quillet ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not '$version'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ -n $(field Maintainer) && -n $(field Description) ]] || fail "Maintainer or Description is empty"
depends=$(field Depends)
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//' | sort -u)
grep -qx ca-certificates <<<"$depends_names" || fail "Depends lacks ca-certificates: $depends"
# libcurl is loaded on the first request, not linked: no NEEDED entry names it.
grep -qx libcurl4 <<<"$depends_names" || fail "Depends lacks libcurl4 (loaded at run time): $depends"
# Every library the binary names (NEEDED) must be covered by the package
# that ships it here, with the version bound dpkg-shlibdeps puts on it.
binary="$build/cmd/quillet/quillet"
while read -r soname; do
  # ldd names the dynamic loader by its path alone, with no "=>".
  path=$(ldd "$binary" | awk -v so="$soname" '$1 == so { print $3 } $2 != "=>" && $1 ~ ("/" so "$") { print $1 }')
  [[ -n $path ]] || { fail "ldd does not resolve $soname"; continue; }
  # By the real file's last two path parts: /lib and /usr/lib are one here.
  real=$(realpath "$path")
  owner=$(dpkg -S "*/$(basename "$(dirname "$real")")/$(basename "$real")" 2>/dev/null | head -n1 | cut -d: -f1)
  [[ -n $owner ]] || { fail "no Debian package ships $soname ($path)"; continue; }
  grep -qx "$owner" <<<"$depends_names" || fail "Depends lacks $owner (for $soname): $depends"
done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -q '(>= ' <<<"$depends" || fail "Depends carries no version bounds (not computed?): $depends"

# Contents.
contents=$(dpkg-deb --contents "$deb")
expect_file() {  # MODE PATH
  grep -Eq "^$1 root/root .* \./$2\$" <<<"$contents" || fail "no $1 root/root ./$2 in the package"
}
expect_file '-rwxr-xr-x' usr/bin/quillet
expect_file '-rw-r--r--' usr/share/man/man1/quillet.1.gz
expect_file '-rw-r--r--' usr/share/doc/quillet/LICENSE
expect_file '-rw-r--r--' usr/share/doc/quillet/README.md
expect_file '-rw-r--r--' usr/share/doc/quillet/copyright
expect_file '-rw-r--r--' usr/share/doc/quillet/changelog.gz
if stray=$(awk '{ print $NF }' <<<"$contents" | grep -Ev '^\./(usr/?)?$|^\./usr/(bin|share|share/man|share/man/man1|share/doc|share/doc/quillet)/' ); then
  fail "unexpected paths in the package: $stray"
fi
if samples=$(grep -E 'stampshow|pallister|test_|e2e|bench' <<<"$contents"); then
  fail "sample or test programs in the package: $samples"
fi

# The packaged files themselves.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb --extract "$deb" "$tree"
cmp -s "$tree/usr/share/doc/quillet/LICENSE" "$root/LICENSE" || fail "packaged LICENSE differs from the tree's"
cmp -s "$tree/usr/share/doc/quillet/copyright" "$root/debian/copyright" || fail "packaged copyright differs from debian/copyright"
gzip -dc "$tree/usr/share/doc/quillet/changelog.gz" | cmp -s - "$root/debian/changelog" ||
  fail "packaged changelog.gz is not debian/changelog"
if stale=$(find "$tree" -mindepth 1 -newermt "@$SOURCE_DATE_EPOCH" -print -quit) && [[ -n $stale ]]; then
  fail "a file in the package is newer than SOURCE_DATE_EPOCH: ${stale#"$tree"}"
fi
if strings "$tree/usr/bin/quillet" | grep -Fq -e "$root" -e "$build"; then
  fail "the packaged binary holds the source or build folder's path"
fi
set +e
usage=$(cd / && "$tree/usr/bin/quillet" -h 2>&1 >/dev/null)
status=$?
set -e
[[ $status -eq 0 && $usage == "Usage of "* ]] || fail "packaged quillet -h: status $status, output: $usage"
flags=$(sed -n 's/^  -\([a-z-]*\) .*/\1/p' <<<"$usage")
[[ -n $flags ]] || fail "no flags in the packaged binary's usage"
if command -v man >/dev/null; then
  warnings=$(MANWIDTH=80 man --warnings -l "$tree/usr/share/man/man1/quillet.1.gz" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "manual page warnings: $warnings"
  page=$(MANWIDTH=200 MAN_KEEP_FORMATTING=0 man -l "$tree/usr/share/man/man1/quillet.1.gz" 2>/dev/null | col -bx)
  for f in $flags; do
    grep -q -- "-$f" <<<"$page" || fail "the manual page does not name -$f"
  done
  grep -q "^quillet $version " <<<"$(tail -n1 <<<"$page")" || fail "the manual page's footer does not name quillet $version"
  for s in SYNOPSIS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$s" <<<"$page" || fail "the manual page has no $s section"
  done
  lexgrog "$tree/usr/share/man/man1/quillet.1.gz" >/dev/null 2>&1 || fail "lexgrog cannot read the manual page's NAME"
else
  fail "man is not installed; cannot check the manual page"
fi

# Debian's package checker. Warnings that stay, each with its reason (none
# now; a tag goes here with the reason it cannot be fixed):
declare -A accepted=(
)
# (--tag-display-limit 0 is what lintian now calls --no-tag-display-limit.)
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges') || true
[[ -z $lintian_out ]] || printf 'lintian: %s\n' "${lintian_out//$'\n'/$'\n'lintian: }" >&2
while read -r kind _ tag _; do
  case "$kind" in
    E:) fail "lintian error: $tag" ;;
    W:) [[ -n ${accepted[$tag]:-} ]] || fail "lintian warning not accepted: $tag" ;;
  esac
done <<<"$lintian_out"

if [[ $failures -ne 0 ]]; then
  echo "$failures package check(s) failed for $deb" >&2
  exit 1
fi
echo "$deb"
