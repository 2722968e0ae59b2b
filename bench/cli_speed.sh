#!/usr/bin/env bash
# Times `velnor scan --json` against the I/O floor on a generated tree of about 20,000 mixed files
# (some of them hidden): with every option on with --jobs 1, 2 and 4, and with --no-heuristic
# --no-info --no-hidden with one job; warm (the tree read once before), and cold (run as root:
# the page cache is dropped before every run). A scan that reports hidden objects reads the DOS
# attribute of every file and folder, so the all-options runs are measured against the floor
# that reads them too; the lean run against the plain floor. Each figure is the best of several
# runs: its wall time and its CPU time (user + system). The load average is printed before and
# after, since other work on the machine moves every figure.
#
#   bench/cli_speed.sh [FILES] [RUNS] [COLD_RUNS]     (builds what is missing in build/native)
#   bench/cli_speed.sh 20000 5 3 /usr                 a fourth argument: that tree instead
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
files="${1:-20000}"
runs="${2:-5}"
coldRuns="${3:-3}"
build="$root/build/native"
tree="${4:-$build/bench-tree-$files-hidden}"

if [ ! -x "$build/velnor" ] || [ ! -x "$build/bench/velnor_io_floor" ] || [ ! -x "$build/bench/velnor_bench_tree" ]; then
    (cd "$root" && cmake --preset native >/dev/null && cmake --build build/native -j2 --target velnor velnor_io_floor velnor_bench_tree >/dev/null)
fi
if [ ! -d "$tree" ]; then
    "$build/bench/velnor_bench_tree" "$tree.tmp" "$files" >/dev/null
    mv "$tree.tmp" "$tree"
fi
data="$root/resources/Data"

timeFile=$(mktemp)
trap 'rm -f "$timeFile"' EXIT
canDrop=0
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then canDrop=1; fi
dropCache() { sync; echo 3 >/proc/sys/vm/drop_caches; }
warmCache() {
    find "$tree" -type f -exec cat {} + >/dev/null 2>&1 || true
    "$build/bench/velnor_io_floor" --dos-attributes "$tree" >/dev/null
}

# best COLD? COMMAND...: "<wall> <cpu>" in seconds, of the run with the least wall time.
best() {
    local cold="$1" count="$runs" bestWall="" bestCpu="" timing wall cpu
    shift
    [ "$cold" = 1 ] && count="$coldRuns"
    for _ in $(seq "$count"); do
        [ "$cold" = 1 ] && dropCache
        /usr/bin/time -o "$timeFile" -f "%e %U %S" "$@" >/dev/null 2>&1 || true
        timing=$(tail -1 "$timeFile")
        wall=$(awk '{ print $1 }' <<<"$timing")
        cpu=$(awk '{ printf "%.2f", $2 + $3 }' <<<"$timing")
        if [ -z "$bestWall" ] || awk -v t="$wall" -v b="$bestWall" 'BEGIN { exit !(t < b) }'; then
            bestWall=$wall
            bestCpu=$cpu
        fi
    done
    echo "$bestWall $bestCpu"
}

count=$(find "$tree" -type f | wc -l)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.2f", b / a; else printf "-" }'; }
us() { awk -v n="$count" -v t="$1" 'BEGIN { printf "%.1f", t * 1000000 / n }'; }
# line TITLE "WALL CPU" [REFERENCE "WALL CPU" NAME]
line() {
    local title="$1" wall cpu note=""
    read -r wall cpu <<<"$2"
    if [ $# -ge 4 ]; then
        local refWall refCpu
        read -r refWall refCpu <<<"$3"
        note="  $(ratio "$refWall" "$wall")x the time, $(ratio "$refCpu" "$cpu")x the CPU of $4"
    fi
    printf "  %-44s %7.3f s %6.2f s CPU %7s us/file%s\n" "$title" "$wall" "$cpu" "$(us "$wall")" "$note"
}

scan() { echo "$build/velnor" scan --json --data "$data" "$@" "$tree"; }

# One column of figures: the floors, then the scans with 1, 2 and 4 jobs.
measure() {
    local cold="$1"
    floor=$(best "$cold" "$build/bench/velnor_io_floor" "$tree")
    attributeFloor=$(best "$cold" "$build/bench/velnor_io_floor" --dos-attributes "$tree")
    jobs1=$(best "$cold" $(scan --jobs 1))
    jobs2=$(best "$cold" $(scan --jobs 2))
    jobs4=$(best "$cold" $(scan --jobs 4))
    lean=$(best "$cold" $(scan --jobs 1 --no-heuristic --no-info --no-hidden))
    line "I/O floor" "$floor"
    line "I/O floor, DOS attributes of every entry" "$attributeFloor"
    line "velnor scan --jobs 1 (all options)" "$jobs1" "$attributeFloor" "the attribute floor"
    line "velnor scan --jobs 2 (all options)" "$jobs2" "$attributeFloor" "the attribute floor"
    line "" "$jobs2" "$jobs1" "--jobs 1"
    line "velnor scan --jobs 4 (all options)" "$jobs4" "$attributeFloor" "the attribute floor"
    line "" "$jobs4" "$jobs1" "--jobs 1"
    line "velnor scan --jobs 1 --no-heuristic --no-info --no-hidden" "$lean" "$floor" "the floor"
}

printf "%d files in %s, %d cores; load average before: %s\n" "$count" "$tree" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
warmCache
printf "warm, best of %d runs:\n" "$runs"
measure 0
if [ "$canDrop" = 1 ]; then
    printf "cold (page cache dropped before each run), best of %d runs:\n" "$coldRuns"
    measure 1
    warmCache
else
    echo "cold: skipped (dropping the page cache needs root)"
fi
printf "load average after: %s\n" "$(cut -d' ' -f1-3 /proc/loadavg)"
