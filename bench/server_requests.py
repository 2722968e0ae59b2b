#!/usr/bin/env python3
"""Counts the wine-server requests of one program in a server trace (wineserver -d1).

    server_requests.py TRACE IMAGE_NAME

Prints "<count> <request>" lines, most frequent first, for every thread of the processes started
from an image of that name (matched case-insensitively against the new_process request), then
"<total> total".
"""
import collections
import re
import sys

REQUEST = re.compile(rb"^([0-9a-f]{4}): ([a-z_0-9]+)\((.*)$")
REPLY = re.compile(rb"^([0-9a-f]{4}): ([a-z_0-9]+)\(\) = ")
PID = re.compile(rb"\bpid=([0-9a-f]{4})\b")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    image = sys.argv[2].lower().encode()
    threads = {}          # thread id -> process id
    pending_new = set()   # threads whose new_process request named the image
    watched = set()       # process ids started from the image
    counts = collections.Counter()
    with open(sys.argv[1], "rb") as trace:
        for raw in trace:
            line = raw.replace(b"\0", b"")
            reply = REPLY.match(line)
            if reply:
                tid, name = reply.group(1), reply.group(2)
                pid = PID.search(line)
                if name in (b"init_first_thread", b"init_thread") and pid:
                    threads[tid] = pid.group(1)
                elif name == b"new_process" and tid in pending_new and pid:
                    watched.add(pid.group(1))
                    pending_new.discard(tid)
                continue
            request = REQUEST.match(line)
            if not request:
                continue
            tid, name = request.group(1), request.group(2)
            if name == b"new_process" and image in request.group(3).lower():
                pending_new.add(tid)
            if threads.get(tid) in watched:
                counts[name.decode()] += 1
    for name, count in counts.most_common():
        print(count, name)
    print(sum(counts.values()), "total")


if __name__ == "__main__":
    main()
