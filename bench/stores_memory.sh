#!/usr/bin/env bash
# Peak memory and time of the stores on large files: `velnor quarantine add` and `release` of a
# 200 MB file (text, which the codec compresses, and noise, which it stores), and a scan whose
# Data folder holds a 130 MB trust list of files. Each figure is one run's peak resident set size
# (/usr/bin/time) next to that of a `velnor quarantine list` of an empty store, the program alone.
#
#   bench/stores_memory.sh [MEGABYTES] [LIST_MEGABYTES]   (builds velnor if missing;
#                                                          VELNOR=path measures another build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
size_mb="${1:-200}"
list_mb="${2:-130}"
build="$root/build/native"
velnor="${VELNOR:-$build/velnor}"
if [ ! -x "$velnor" ]; then
    (cd "$root" && cmake --preset native >/dev/null && cmake --build build/native -j2 --target velnor >/dev/null)
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/velnor-stores-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# "<peak KB> <seconds>" of one run; the command's own output is dropped.
measure() {
    local log="$work/time.log"
    /usr/bin/time -f "%M %e" -o "$log" "$@" >/dev/null 2>&1 || true
    tail -n1 "$log"
}
row() {  # label, "<KB> <s>"
    read -r kb s <<<"$2"
    printf "%-52s %8.1f MB peak %7.2f s\n" "$1" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$s"
}

mkdir -p "$work/empty"
row "quarantine list of an empty store (the program alone)" \
    "$(measure "$velnor" quarantine list --folder "$work/empty")"

mkdir -p "$work/in" "$work/out"
awk -v n=$((size_mb * 1024 * 1024)) 'BEGIN {
    line = "The quarantine keeps what the fix took away, record by record, "
    while (written < n) {
        s = line written "\n"
        if (written + length(s) > n) s = substr(s, 1, n - written)
        printf "%s", s
        written += length(s)
    }
}' >"$work/in/text.log"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/in/noise.bin"

for name in text.log noise.bin; do
    row "quarantine add of $size_mb MB ($name)" \
        "$(measure "$velnor" quarantine add "$work/in/$name" --name Bench --folder "$work/store")"
    record="$("$velnor" quarantine list --folder "$work/store" | cut -f1 | head -n1)"
    row "quarantine release of $size_mb MB ($name)" \
        "$(measure "$velnor" quarantine release "$record" "$work/out" --folder "$work/store")"
done

# A trust list of files: the header, then entries until the file holds LIST_MEGABYTES.
mkdir -p "$work/data" "$work/scan"
cp "$root"/resources/Data/*.vdf "$work/data/"
echo "clean" >"$work/scan/clean.txt"
awk -v n=$((list_mb * 1024 * 1024 / 2)) 'BEGIN {
    printf "\333\236-{TRUST FILE}-\333\236"
    while (written < n) { s = sprintf("\r\nC:\\Program Files\\Some Vendor\\Tool %09d\\tool.exe", i++); printf "%s", s; written += length(s) }
}' | iconv -f UTF-8 -t UTF-16LE >"$work/data/file.db"
row "scan with a $(($(stat -c %s "$work/data/file.db") / 1048576)) MB file.db" \
    "$(measure "$velnor" scan --data "$work/data" "$work/scan")"
row "scan with no trust list" \
    "$(rm "$work/data/file.db" && measure "$velnor" scan --data "$work/data" "$work/scan")"
