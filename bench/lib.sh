# shellcheck shell=bash
# Shared by the end-to-end benchmarks (bench/bundle.sh, bench/trust.sh,
# bench/searched.sh); sourced, not run. Sets `root` (the source tree) and
# `build` (their Release build, tests included: the world's log server).
#
# Every measured run is pinned to one core, QUILLET_BENCH_CPU (default: the
# last one this script may run on), so that runs compared with each other
# share a cache and a clock; the build uses QUILLET_BENCH_JOBS jobs (default 4).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/bench
export QUILLET_BENCH_CPU=${QUILLET_BENCH_CPU:-$(taskset -pc $$ | grep -o '[0-9]*$')}

# bench_build TARGET...: builds the targets (quillet, the world's maker, its
# server and the CPU meter are always among them).
bench_build() {
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=ON >/dev/null
  cmake --build "$build" --target quillet e2e_log_server bench_e2e_world bench_run_cpu "$@" \
    -j "${QUILLET_BENCH_JOBS:-4}" >/dev/null
}

# bench_world NAME: a fresh end-to-end world in `world`, removed on exit.
bench_world() {
  world=$(mktemp -d "/tmp/quillet-bench-$1-XXXXXX")
  trap 'rm -rf "$world"' EXIT
  "$build/bench/bench_e2e_world" "$world"
}

# bench_install NAME=PATH...: copies each build's quillet into the world
# (WORLD/bin/NAME), as a package installs it, and sets `installed` to the
# NAME=COPY pairs, in order. A program the linker has just written lies in
# the page cache in smaller pieces than a copied one and costs more to map
# (about 0.6 ms of CPU per run on the machine these figures come from), so
# builds are measured as copies: none is favoured by how it was written.
bench_install() {
  installed=()
  mkdir -p "$world/bin"
  local pair
  for pair in "$@"; do
    cp "${pair#*=}" "$world/bin/${pair%%=*}"
    installed+=("${pair%%=*}=$world/bin/${pair%%=*}")
  done
}

# bench_sandbox SCRIPT ARGS...: runs bench/SCRIPT in a mount and network
# namespace of its own as `SCRIPT WORLD SERVER RUN_CPU ARGS...`, its standard
# output in WORLD/results.
bench_sandbox() {
  local script=$1
  shift
  unshare --mount --net --fork "$root/bench/$script" "$world" "$build/tests/e2e/e2e_log_server" \
    "$build/bench/bench_run_cpu" "$@" >"$world/results"
}

# bench_stats PATTERN: "MEDIAN MIN MAX" of the last field of the lines of
# WORLD/results that start with PATTERN and a space, in milliseconds; nothing
# when there is none.
bench_stats() {
  grep "^$1 " "$world/results" | awk '{ print $NF }' | sort -n | awk '
    { v[NR] = $1 }
    END { if (NR == 0) exit; m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
          printf "%.3f %.3f %.3f\n", m / 1000, v[1] / 1000, v[NR] / 1000 }'
}

# bench_paired A B: the median, over the rounds, of the i-th run of the
# lines that start with A and a space over the i-th of those with B, to two
# places: a ratio that a machine growing slower or faster during the
# benchmark moves less than the ratio of the medians.
bench_paired() {
  awk -v a="$1" -v b="$2" '
    { key = $0; sub(/ [^ ]*$/, "", key) }
    key == a { x[++na] = $NF }
    key == b { y[++nb] = $NF }
    END { for (i = 1; i <= na && i <= nb; i++) print x[i] / y[i] }' "$world/results" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_ratio A B: A / B to two places.
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
