#!/usr/bin/env bash
# Times `velnor scan --json` against the I/O floor on a warm cache, on a generated tree of about
# 20,000 mixed files (some of them hidden): all options on, and with --no-heuristic --no-info
# --no-hidden. Each figure is the best of several runs. A scan that reports hidden objects reads
# the DOS attribute of every file and folder, so the all-options run is measured against the
# floor that reads them too; the lean run against the plain floor.
#
#   bench/cli_speed.sh [FILES] [RUNS]     (builds what is missing in build/native)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
files="${1:-20000}"
runs="${2:-5}"
build="$root/build/native"
tree="$build/bench-tree-$files-hidden"

if [ ! -x "$build/velnor" ] || [ ! -x "$build/bench/velnor_io_floor" ] || [ ! -x "$build/bench/velnor_bench_tree" ]; then
    (cd "$root" && cmake --preset native >/dev/null && cmake --build build/native -j2 --target velnor velnor_io_floor velnor_bench_tree >/dev/null)
fi
if [ ! -d "$tree" ]; then
    "$build/bench/velnor_bench_tree" "$tree.tmp" "$files" >/dev/null
    mv "$tree.tmp" "$tree"
fi

# Warm the cache: every byte once, then a floor run.
find "$tree" -type f -exec cat {} + >/dev/null
"$build/bench/velnor_io_floor" "$tree" >/dev/null

best() {  # best wall time in seconds of `runs` runs of the command
    local best="" t
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || [ $? -eq 1 ]
        end=$(date +%s.%N)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

count=$(find "$tree" -type f | wc -l)
floor=$(best "$build/bench/velnor_io_floor" "$tree")
attributeFloor=$(best "$build/bench/velnor_io_floor" --dos-attributes "$tree")
full=$(best "$build/velnor" scan --json "$tree")
lean=$(best "$build/velnor" scan --json --no-heuristic --no-info --no-hidden "$tree")

rate() { awk -v n="$count" -v t="$1" 'BEGIN { printf "%.0f", n / t }'; }
us() { awk -v n="$count" -v t="$1" 'BEGIN { printf "%.1f", t * 1000000 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b / a }'; }
printf "%d files, best of %d warm runs\n" "$count" "$runs"
line() { printf "%-56s %10s files/s %8s us/file%s\n" "$1" "$(rate "$2")" "$(us "$2")" "$3"; }
line "I/O floor" "$floor" ""
line "I/O floor, DOS attributes of every entry" "$attributeFloor" ""
line "velnor scan --json (all options)" "$full" "  $(ratio "$attributeFloor" "$full")x the attribute floor's time"
line "velnor scan --json --no-heuristic --no-info --no-hidden" "$lean" "  $(ratio "$floor" "$lean")x the floor's time"
