#!/usr/bin/env bash
# `velnor serve` against the reference daemon of its protocol (Debian's clamav-daemon), side by
# side in one run: requests per second and p50/p99 latency of INSTREAM for 10 KB files over 16
# connections at once, then the resident memory of each over a long run (every tenth of it).
#
# The reference daemon starts on a small database of its own: MD5 signatures only, in a folder of
# this run, never updated (no freshclam). velnor serve uses its shipped database. Not part of the
# tests; needs clamav-daemon (apt-get install clamav-daemon).
#
#   bench/serve_bench.sh [REQUESTS] [MEMORY_REQUESTS] [CLAMD_THREADS]
#       defaults: 20000, 100000, 16 (velnor serve: one worker per core)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
requests="${1:-20000}"
memoryRequests="${2:-100000}"
clamdThreads="${3:-16}"
build="$root/build/native"
load="$build/bench/velnor_serve_load"

if [ ! -x "$build/velnor" ] || [ ! -x "$load" ]; then
    (cd "$root" && cmake --preset native >/dev/null && cmake --build build/native -j2 --target velnor velnor_serve_load >/dev/null)
fi
command -v clamd >/dev/null || { echo "serve_bench: clamd is missing (apt-get install clamav-daemon)" >&2; exit 2; }

work=$(mktemp -d /tmp/velnor-serve-bench-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Sixteen files of 10 KB of random bytes: clean for both services.
mkdir -p "$work/files" "$work/db"
for i in $(seq 1 16); do head -c 10240 /dev/urandom >"$work/files/f$i.bin"; done
# A thousand MD5 signatures of random sums, and one of a file that no request sends.
for i in $(seq 1 1000); do
    echo "$(head -c 32 /dev/urandom | md5sum | cut -d' ' -f1):10240:Bench.Random.$i"
done >"$work/db/bench.hdb"

cat >"$work/clamd.conf" <<EOF
LocalSocket $work/clamd.sock
DatabaseDirectory $work/db
Foreground yes
LogFile $work/clamd.log
PidFile $work/clamd.pid
MaxThreads $clamdThreads
StreamMaxLength 25M
EOF
[ "$(id -u)" -eq 0 ] && echo "User root" >>"$work/clamd.conf"

clamd -c "$work/clamd.conf" >/dev/null 2>&1 &
pids+=($!)
clamdPid=$!
"$build/velnor" serve --socket "$work/velnor.sock" 2>"$work/velnor.err" &
pids+=($!)
velnorPid=$!

ping() {  # waits until the socket answers PONG
    for _ in $(seq 1 600); do
        if python3 - "$1" <<'PY' 2>/dev/null; then return 0; fi
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(1)
s.connect(sys.argv[1])
s.sendall(b"zPING\0")
sys.exit(0 if s.recv(16) == b"PONG\0" else 1)
PY
        sleep 0.2
    done
    echo "serve_bench: $1 never answered" >&2
    return 1
}
ping "$work/velnor.sock"
ping "$work/clamd.sock"

echo "cores: $(nproc); velnor serve: $(grep -o '[0-9]* worker(s)' "$work/velnor.err"); clamd: MaxThreads $clamdThreads"
echo "clamd: $(clamd --version)"
for name in velnor clamd; do
    "$load" --unix "$work/$name.sock" --requests 2000 "$work"/files/*.bin >/dev/null  # warm-up
done

echo
echo "== INSTREAM, 10 KB files, 16 connections, $requests requests"
for name in velnor clamd; do
    printf '%-8s ' "$name"
    "$load" --unix "$work/$name.sock" --connections 16 --requests "$requests" "$work"/files/*.bin
done

echo
echo "== resident memory over $memoryRequests requests"
for name in velnor clamd; do
    pid=$velnorPid
    [ "$name" = clamd ] && pid=$clamdPid
    printf '%-8s ' "$name"
    "$load" --unix "$work/$name.sock" --connections 16 --requests "$memoryRequests" --rss-pid "$pid" "$work"/files/*.bin |
        tr '\n' ' '
    echo
done
