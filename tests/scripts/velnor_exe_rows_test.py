#!/usr/bin/env python3
"""velnor.exe under Wine and the Linux velnor scan the same folder: the same rows, the same report.

The folder holds files the engine reports (database sample, EICAR, fake double extension) and
files it may report by its heuristics (a script-dropper page, a file hidden through
user.DOSATTRIB), clean files, and a folder with a non-ASCII name, so that the UTF-8 text of both
programs is compared too. Paths
differ only in their form: velnor.exe shows Z:\\tmp\\...\\x.exe where velnor shows /tmp/.../x.exe.

Usage: velnor_exe_rows_test.py --linux VELNOR --windows VELNOR_EXE --prefix WINEPREFIX --home DIR
Exit 0 when both agree, 1 when they differ, 77 (skipped) when the Linux velnor is not built.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

WINE = "/usr/lib/wine/wine64"
SKIPPED = 77
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "samples",
                      "velnor-test-sample.exe")
DROPPER_PAGE = b"""<html><body>
<script language="VBScript">
DropFileName = "svchost.exe"
</script>
</body></html>
"""


def write(root, relative, content):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content)
    return path


def make_tree(root):
    with open(SAMPLE, "rb") as sample:
        malware = sample.read()
    write(root, "Downloads/velnor-test-sample.exe", malware)
    write(root, "Downloads/\u00dcn\u00efc\u00f8de \u20ac/copy of sample.exe", malware)
    write(root, "Downloads/eicar.com", EICAR)
    write(root, "Pictures/holiday.JPG.exe", b"Not a picture, and not a program either.\r\n")
    write(root, "Web/index.html", DROPPER_PAGE)
    hidden = write(root, "Pictures/notes.txt", b"hidden notes\r\n")
    os.setxattr(hidden, "user.DOSATTRIB", b"0x22")
    write(root, "Downloads/readme.txt", b"shopping list\r\n")
    write(root, "Downloads/tiny.exe", b"MZ")


def as_linux_path(windows_path):
    """Z:\\a\\b as /a/b (Wine's Z: drive is /); anything else unchanged."""
    if windows_path[:3].upper() == "Z:\\":
        return "/" + windows_path[3:].replace("\\", "/")
    return windows_path


def parse(output, program):
    lines = [line for line in output.decode("utf-8").replace("\r\n", "\n").split("\n") if line]
    objects = [json.loads(line) for line in lines]
    if not objects or "report" not in objects[-1]:
        raise SystemExit(f"{program}: no report line in its output:\n{output!r}")
    return objects[:-1], objects[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    if not os.access(args.linux, os.X_OK):
        print(f"skipped: the Linux velnor {args.linux} is not built")
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix="velnor-rows-") as scratch:
        tree = os.path.join(scratch, "tree")
        make_tree(tree)
        linux = subprocess.run([args.linux, "scan", "--json", tree], capture_output=True, timeout=60)

        env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all", HOME=args.home,
                   WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml=")
        os.makedirs(args.home, exist_ok=True)
        windows_tree = "Z:" + tree.replace("/", "\\")
        # Output through files: Wine's background processes may inherit a pipe and hold it open.
        with open(os.path.join(scratch, "out"), "w+b") as out, open(os.path.join(scratch, "err"), "w+b") as err:
            status = subprocess.run([WINE, args.windows, "scan", "--json", windows_tree], stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, env=env, timeout=120).returncode
            out.seek(0)
            err.seek(0)
            windows_out, windows_err = out.read(), err.read()

        failures = []
        if linux.returncode != 1 or status != 1:
            failures.append(f"exit codes: velnor {linux.returncode}, velnor.exe {status} (1 expected: rows found)")
        linux_rows, linux_report = parse(linux.stdout, "velnor")
        windows_rows, windows_report = parse(windows_out, "velnor.exe")
        for row in windows_rows:
            row["path"] = as_linux_path(row["path"])
        if linux_rows != windows_rows:
            failures.append("rows differ:\n  velnor:\n    " + "\n    ".join(map(json.dumps, linux_rows)) +
                            "\n  velnor.exe:\n    " + "\n    ".join(map(json.dumps, windows_rows)))
        if linux_report != windows_report:
            failures.append(f"reports differ:\n  velnor:     {linux_report}\n  velnor.exe: {windows_report}")
        kinds = {row["path"].rsplit("/", 1)[-1] for row in linux_rows}
        for expected in ("velnor-test-sample.exe", "copy of sample.exe", "eicar.com", "holiday.JPG.exe"):
            if expected not in kinds:
                failures.append(f"no row for {expected}: the tree no longer covers what it should")
        if failures:
            print("\n".join(failures))
            print("velnor stderr:", linux.stderr.decode("utf-8", "replace"))
            print("velnor.exe stderr:", windows_err.decode("utf-8", "replace"))
            return 1
        print(f"{len(linux_rows)} rows and the report agree")
        return 0


if __name__ == "__main__":
    sys.exit(main())
