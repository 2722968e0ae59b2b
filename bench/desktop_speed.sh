#!/usr/bin/env bash
# Times the desktop program as a user meets it, side by side with `velnor scan` on the same tree:
# `DurereDI.exe -S <folder>` under Wine (its own prefix and X server) from its start until its scan
# report is on the screen, minus the same start with an empty folder (the start-up), against
# `velnor scan` of that folder. Beside them: the Wine file floor (a Windows program that only
# opens, reads the first bytes of and closes every file of the tree) and the wine-server requests
# the desktop program makes per file. Each time is the median of several runs, taken in turns.
#
#   bench/desktop_speed.sh [--runs N] [FILES...]     (default: 5 runs of 10000 and 50000 files)
#
# The trees are the generator's --small shape (200 B to 9 KB, 100 files to a folder), kept in
# build/bench-trees for the next run. Run it on an otherwise idle machine: that is the worst case
# for the desktop program, whose every request to the wine server wakes the server's idle CPU.
# The load average is printed before and after.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${VELNOR_DESKTOP_BENCH_INSIDE:-}" != 1 ]; then
    cd "$root"
    cmake --preset native >/dev/null
    cmake --build build/native -j2 --target velnor velnor_data velnor_bench_tree >/dev/null
    cmake --preset win64 >/dev/null
    cmake --build build/win64 -j2 --target DurereDI velnor_desktop_timer velnor_wine_file_floor >/dev/null
    export VELNOR_DESKTOP_BENCH_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

runs=5
sizes=()
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        *) sizes+=("$1"); shift ;;
    esac
done
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 50000)
count_size=1000

trees="$root/build/bench-trees"
mkdir -p "$trees/empty"
tree_of() {  # the tree of N small files, generated once
    local tree="$trees/small-$1"
    if [ ! -d "$tree" ]; then
        "$root/build/native/bench/velnor_bench_tree" "$tree.tmp" "$1" --small >/dev/null
        mv "$tree.tmp" "$tree"
    fi
    echo "$tree"
}
windows_path() { echo "Z:${1//\//\\}"; }

export VELNOR_BUILD_DIR="$root/build/win64"
source "$root/scripts/wine-env.sh"
export WINEPREFIX="$root/build/bench-wine/prefix"
export HOME="$root/build/bench-wine/home"
mkdir -p "$HOME"
velnor_wine_prepare
trap velnor_wine_stop EXIT

program=$(windows_path "$root/build/win64/DurereDI.exe")
timer="$root/build/win64/bench/velnor_desktop_timer.exe"
floor="$root/build/win64/bench/velnor_wine_file_floor.exe"

# Seconds from the desktop program's start to its scan report; checks the report's file count.
desktop() {
    local out
    out=$("$WINE" "$timer" "$program" -S "$(windows_path "$1")" 2>/dev/null) || { echo "no report for $1" >&2; exit 1; }
    case "$out" in
        *"File Found: $2 "*) ;;
        *) echo "the report does not count $2 files: $out" >&2; exit 1 ;;
    esac
    echo "${out%%$'\t'*}"
}
velnor_time() {
    local start end
    start=$(date +%s.%N)
    "$root/build/native/velnor" scan "$1" >/dev/null 2>&1 || [ $? -eq 1 ]
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
wine_floor() { "$WINE" "$floor" "$(windows_path "$1")" 2>/dev/null | cut -d' ' -f1; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A tree_of_size file_count
for n in "${sizes[@]}" "$count_size"; do
    tree_of_size[$n]=$(tree_of "$n")
    file_count[$n]=$(find "${tree_of_size[$n]}" -type f | wc -l)
    find "${tree_of_size[$n]}" -type f -exec cat {} + >/dev/null  # a warm cache
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)   (CPUs: $(nproc))"

# Wine-server requests per file: the server traces every request of a run over a small tree and
# of a run over an empty folder; the difference per file, by request.
velnor_wine_stop
trace_run() {  # trace file, folder, file count
    "$WINESERVER" -f -p -d1 2>"$1" &
    sleep 0.5
    "$WINE" wineboot >/dev/null 2>&1
    desktop "$2" "$3" >/dev/null
    velnor_wine_stop
    wait || true
}
trace_dir=$(mktemp -d)
trace_run "$trace_dir/empty.log" "$trees/empty" 0
trace_run "$trace_dir/tree.log" "${tree_of_size[$count_size]}" "${file_count[$count_size]}"
python3 "$root/bench/server_requests.py" "$trace_dir/empty.log" DurereDI.exe >"$trace_dir/empty.counts"
python3 "$root/bench/server_requests.py" "$trace_dir/tree.log" DurereDI.exe >"$trace_dir/tree.counts"
rm -f "$trace_dir"/*.log

velnor_wine_start
desktop "$trees/empty" 0 >/dev/null  # the first start after a server start is slower
declare -A desk vel flo
empty=""
for run in $(seq "$runs"); do
    empty+=" $(desktop "$trees/empty" 0)"
    for n in "${sizes[@]}"; do
        t="${tree_of_size[$n]}"
        desk[$n]+=" $(desktop "$t" "${file_count[$n]}")"
        vel[$n]+=" $(velnor_time "$t")"
        flo[$n]+=" $(wine_floor "$t")"
    done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

startup=$(echo "$empty" | median)
printf "\nmedians of %d runs; the desktop program's start-up (empty folder) %.3f s is subtracted\n" "$runs" "$startup"
printf "%8s %14s %12s %12s %8s %16s %14s\n" "files" "desktop scan" "velnor scan" "us per file" "ratio" "Wine file floor" "floor ratio"
for n in "${sizes[@]}"; do
    d=$(echo "${desk[$n]}" | median)
    v=$(echo "${vel[$n]}" | median)
    f=$(echo "${flo[$n]}" | median)
    awk -v n="${file_count[$n]}" -v d="$d" -v s="$startup" -v v="$v" -v f="$f" 'BEGIN {
        scan = d - s
        printf "%8d %12.3f s %10.3f s %5.0f / %-5.0f %7.1fx %14.3f s %13.1fx\n", n, scan, v, scan * 1e6 / n, v * 1e6 / n, scan / v, f, f / v
    }'
done

printf "\nwine-server requests of the desktop program per file (a run over %d files minus an empty run):\n" "${file_count[$count_size]}"
join -1 2 -2 2 -a 1 -e 0 -o 0,1.1,2.1 <(sort -k2 "$trace_dir/tree.counts") <(sort -k2 "$trace_dir/empty.counts") |
    awk -v n="${file_count[$count_size]}" '{ d = ($2 - $3) / n; if (d >= 0.01 || $1 == "total") printf "%8.2f %s\n", d, $1 }' | sort -rn
rm -rf "$trace_dir"
