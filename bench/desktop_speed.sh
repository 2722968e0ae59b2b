#!/usr/bin/env bash
# Times the desktop program as a user meets it, side by side with `velnor scan` on the same tree:
# `DurereDI.exe -S <folder>` under Wine (its own prefix and X server) from its start until its scan
# report is on the screen, minus the same start with an empty folder (the start-up), against
# `velnor scan` of that folder. Beside them: the Wine file floor (a Windows program that only
# opens, reads the first bytes of and closes every file of the tree) and the wine-server requests
# the desktop program makes per file. Each time is the median of several runs, taken in turns.
#
#   bench/desktop_speed.sh [--runs N] [--baseline OTHER/DurereDI.exe] [FILES...]
#
# Defaults: 5 runs over trees of 10000 and 50000 files. --baseline times another build of the
# program (with its Data folder beside it) in the same turns, for a before and after.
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
programs=("$root/build/win64/DurereDI.exe")
names=("desktop")
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs="$2"; shift 2 ;;
        --baseline) programs+=("$(realpath "$2")"); names+=("baseline"); shift 2 ;;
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

timer="$root/build/win64/bench/velnor_desktop_timer.exe"
floor="$root/build/win64/bench/velnor_wine_file_floor.exe"

# Seconds from the start of program $1 to its scan report over folder $2; checks that the report
# counts $3 files.
desktop() {
    local out
    out=$("$WINE" "$timer" "$(windows_path "$1")" -S "$(windows_path "$2")" 2>/dev/null) ||
        { echo "no report for $2" >&2; exit 1; }
    case "$out" in
        *"File Found: $3 "*) ;;
        *) echo "the report does not count $3 files: $out" >&2; exit 1 ;;
    esac
    echo "  $1 on ${2##*/}: ${out%%$'\t'*} s" >&2  # progress: a slow build takes minutes a run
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
trace_dir=$(mktemp -d)
velnor_wine_stop
trace_run() {  # program, folder, file count, trace file
    "$WINESERVER" -f -p -d1 2>"$4" &
    sleep 0.5
    "$WINE" wineboot >/dev/null 2>&1
    desktop "$1" "$2" "$3" >/dev/null
    velnor_wine_stop
    wait || true
    python3 "$root/bench/server_requests.py" "$4" "$(basename "$1")" >"$4.counts"
    rm -f "$4"
}
for i in "${!programs[@]}"; do
    trace_run "${programs[$i]}" "$trees/empty" 0 "$trace_dir/$i-empty"
    trace_run "${programs[$i]}" "${tree_of_size[$count_size]}" "${file_count[$count_size]}" "$trace_dir/$i-tree"
done

velnor_wine_start
declare -A startup scan vel flo
for i in "${!programs[@]}"; do desktop "${programs[$i]}" "$trees/empty" 0 >/dev/null; done  # a first start is slower
for run in $(seq "$runs"); do
    for i in "${!programs[@]}"; do
        startup[$i]+=" $(desktop "${programs[$i]}" "$trees/empty" 0)"
        for n in "${sizes[@]}"; do scan[$i,$n]+=" $(desktop "${programs[$i]}" "${tree_of_size[$n]}" "${file_count[$n]}")"; done
    done
    for n in "${sizes[@]}"; do
        vel[$n]+=" $(velnor_time "${tree_of_size[$n]}")"
        flo[$n]+=" $(wine_floor "${tree_of_size[$n]}")"
    done
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

printf "\nmedians of %d runs; each desktop time is its start to its scan report minus its start-up with an empty folder\n" "$runs"
printf "%-9s %8s %10s %12s %10s %16s %8s\n" "program" "files" "start-up" "scan part" "us/file" "velnor us/file" "ratio"
for i in "${!programs[@]}"; do
    s=$(echo "${startup[$i]}" | median)
    for n in "${sizes[@]}"; do
        d=$(echo "${scan[$i,$n]}" | median)
        v=$(echo "${vel[$n]}" | median)
        awk -v name="${names[$i]}" -v n="${file_count[$n]}" -v d="$d" -v s="$s" -v v="$v" 'BEGIN {
            part = d - s
            printf "%-9s %8d %8.3f s %10.3f s %10.0f %16.1f %7.1fx\n", name, n, s, part, part * 1e6 / n, v * 1e6 / n, part / v
        }'
    done
done
printf "\n%8s %14s %18s %14s\n" "files" "velnor scan" "Wine file floor" "floor ratio"
for n in "${sizes[@]}"; do
    v=$(echo "${vel[$n]}" | median)
    f=$(echo "${flo[$n]}" | median)
    awk -v n="${file_count[$n]}" -v v="$v" -v f="$f" 'BEGIN { printf "%8d %12.3f s %16.3f s %13.1fx\n", n, v, f, f / v }'
done

for i in "${!programs[@]}"; do
    printf "\n%s: wine-server requests per file (a run over %d files minus a run over an empty folder)\n" \
        "${names[$i]}" "${file_count[$count_size]}"
    join -1 2 -2 2 -a 1 -e 0 -o 0,1.1,2.1 <(sort -k2 "$trace_dir/$i-tree.counts") <(sort -k2 "$trace_dir/$i-empty.counts") |
        awk -v n="${file_count[$count_size]}" '{ d = ($2 - $3) / n; if (d >= 0.01 || $1 == "total") printf "%8.2f %s\n", d, $1 }' |
        sort -rn
done
rm -rf "$trace_dir"
