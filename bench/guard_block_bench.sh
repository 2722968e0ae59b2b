#!/usr/bin/env bash
# Times reading 20,000 small files (open, read whole, close: velnor_block_reader) with
# `velnor guard --block` guarding them against the same reads without it, side by side in one run:
# each round reads without the guard, then starts the guard and reads twice (the first read has
# every file checked, the second is answered from the guard's cache of judged files), then stops
# it. The tree is mounted on itself so that the guard's marks cover it alone. Prints the best and
# the median of each figure and the ratios to the read without the guard. Needs root.
#
#   bench/guard_block_bench.sh [FILES] [ROUNDS]     (builds what is missing in build/native)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
files="${1:-20000}"
rounds="${2:-5}"
build="$root/build/native"
tree="$build/bench-block-$files"

if [ "$(id -u)" -ne 0 ]; then
    echo "guard_block_bench: --block needs root" >&2
    exit 2
fi
if [ ! -x "$build/velnor" ] || [ ! -x "$build/bench/velnor_block_reader" ]; then
    (cd "$root" && cmake --preset native >/dev/null && cmake --build build/native -j2 --target velnor velnor_block_reader >/dev/null)
fi
reader="$build/bench/velnor_block_reader"
if [ ! -d "$tree" ]; then
    "$reader" make "$tree.tmp" "$files"
    mv "$tree.tmp" "$tree"
fi

mount --bind "$tree" "$tree"
guard_pid=""
cleanup() {
    if [ -n "$guard_pid" ]; then kill -TERM "$guard_pid" 2>/dev/null || true; wait "$guard_pid" 2>/dev/null || true; fi
    umount "$tree" 2>/dev/null || true
    rm -f "$log"
}
log="$(mktemp)"
trap cleanup EXIT

"$reader" read "$tree" >/dev/null  # the page cache warm for every round

start_guard() {
    : >"$log"
    "$build/velnor" guard --block "$tree" >/dev/null 2>"$log" &
    guard_pid=$!
    for _ in $(seq 300); do
        grep -q "^velnor: guarding" "$log" && return 0
        sleep 0.05
    done
    echo "guard_block_bench: the guard did not start:" >&2
    cat "$log" >&2
    exit 2
}
stop_guard() {
    kill -TERM "$guard_pid"
    wait "$guard_pid" || true
    guard_pid=""
}
seconds() { "$reader" read "$tree" | awk '{ if ($3 != 0) { print "refused " $3 > "/dev/stderr" } print $1 }'; }

without=() first=() second=()
for round in $(seq "$rounds"); do
    without+=("$(seconds)")
    start_guard
    first+=("$(seconds)")
    second+=("$(seconds)")
    stop_guard
    echo "round $round: without ${without[-1]} s, guarded ${first[-1]} s, again ${second[-1]} s" >&2
done
grep "^velnor: guard: --block" "$log" >&2 || true

summary() {  # name values...: best and median
    local name="$1"; shift
    printf '%s\n' "$@" | sort -g | awk -v n="$name" '{ v[NR] = $1 } END { printf "%-28s best %.3f s  median %.3f s\n", n, v[1], v[int((NR + 1) / 2)] }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "$files files, $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
summary "without the guard" "${without[@]}"
summary "guard --block, first read" "${first[@]}"
summary "guard --block, second read" "${second[@]}"
awk -v w="$(median "${without[@]}")" -v f="$(median "${first[@]}")" -v s="$(median "${second[@]}")" \
    'BEGIN { printf "ratio of medians: first read %.2fx, second read %.2fx\n", f / w, s / w }'
