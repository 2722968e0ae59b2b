#!/usr/bin/env python3
"""The Debian package of velnor as a user meets it.

Installed with dpkg (into this machine when the test runs as root and no velnor package is
installed there already; otherwise into a temporary root with dpkg --root), the packaged velnor
names its version and scans a demo folder with the packaged database, found without --data, and
as the scanning service answers a stream (its systemd units and, in the machine, its system user
in place); the
package is removed again in every case, and nothing of it stays. Beside that: lintian reports no
error, the manual page renders without a warning and names every command and option that
velnor's --help lists, the bash completion offers them too, and the package depends on the
packages of every shared library the program links or loads when a command needs it.

Usage: debian_package_test.py DEB
Exit 0 when everything holds, 1 otherwise.
"""

import gzip
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

from checklist import check, finish

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "samples",
                      "velnor-test-sample.exe")
# Loaded by name when a command needs it (the network library, by `update`): dpkg-shlibdeps does
# not see these.
LOADED_WHEN_NEEDED = ["libcurl.so.4"]
EICAR = rb"X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"

def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


# ------------------------------------------------------------------ installing and removing
class Installation:
    """The package installed for the length of a with-block: into the machine or a temporary root."""

    def __init__(self, deb, scratch):
        self.deb = deb
        self.package = field(deb, "Package")
        installed = run(["dpkg-query", "-W", "-f", "${Status}", self.package]).stdout
        self.into_machine = os.geteuid() == 0 and "installed" not in installed.split()
        self.root = "/" if self.into_machine else os.path.join(scratch, "root")

    def dpkg(self, *args):
        if self.into_machine:
            return run(["dpkg", *args])
        # A root of its own: its own database, no maintainer scripts run as root, and the
        # dependencies are this machine's (the program runs with the machine's libraries).
        return run(["dpkg", "--root=" + self.root, "--force-not-root", "--force-depends",
                    "--force-script-chrootless", "--log=/dev/null", *args])

    def __enter__(self):
        if not self.into_machine:
            admin = os.path.join(self.root, "var", "lib", "dpkg")
            for folder in ("updates", "info", "triggers"):
                os.makedirs(os.path.join(admin, folder), exist_ok=True)
            for name in ("status", "available"):
                open(os.path.join(admin, name), "a").close()
        done = self.dpkg("-i", self.deb)
        check(done.returncode == 0, "dpkg -i: " + done.stdout + done.stderr)
        return self

    def __exit__(self, *exception):
        done = self.dpkg("--purge", self.package)
        check(done.returncode == 0, "dpkg --purge: " + done.stdout + done.stderr)
        for left in ("usr/bin/velnor", "usr/share/velnor", "usr/share/man/man1/velnor.1.gz",
                     "usr/share/bash-completion/completions/velnor", "usr/share/doc/" + self.package,
                     "lib/systemd/system/velnor.service", "lib/systemd/system/velnor.socket"):
            check(not os.path.lexists(self.path(left)), "left after removal: /" + left)
        return False

    def path(self, relative):
        return os.path.join(self.root, relative)


# ------------------------------------------------------------------ the program's commands and options
def help_pages(velnor):
    """{"scan": [options], "db build": [...], "": [global options]} from velnor's --help pages."""
    pages = {}

    def visit(words):
        text = run([velnor, *words, "--help"]).stdout
        section = None
        options, subcommands = [], []
        for line in text.splitlines():
            if re.match(r"^\S.*:$", line):
                section = line[:-1]
            elif section == "Options" and line.strip():
                options += re.findall(r"(?:^|[ ,])(--[a-z][a-z-]*)", line.split("  ")[1] if line.startswith("  ") else "")
            elif section == "Subcommands" and line.strip():
                subcommands.append(line.split()[0])
        pages[" ".join(words)] = [o for o in options if o != "--help"]
        for sub in subcommands:
            visit(words + [sub])

    visit([])
    return pages


def completions(completion_file, words):
    """What the bash completion offers for the words, the last one being completed."""
    script = ("source /usr/share/bash-completion/bash_completion\n"
              "source \"$1\"\nshift\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
              "_velnor velnor \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
    done = run(["bash", "-c", script, "complete", completion_file, "velnor", *words])
    return set(done.stdout.split())


def check_documentation(installation):
    velnor = installation.path("usr/bin/velnor")
    manual = installation.path("usr/share/man/man1/velnor.1.gz")
    rendered = run(["man", "--warnings", "-E", "UTF-8", "-l", manual],
                   env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8", "MAN_KEEP_FORMATTING": ""})
    check(rendered.returncode == 0 and rendered.stdout, "man -l renders the manual page: " + rendered.stderr)
    check(rendered.stderr == "", "man -l renders without warnings:\n" + rendered.stderr)
    # The rendered text, with words hyphenated over a line end joined again.
    text = re.sub(r"\u2010\n\s*", "", re.sub(r"-\n\s*", "-", rendered.stdout))
    with gzip.open(manual, "rt", encoding="utf-8") as source:
        check("@PROJECT_VERSION@" not in source.read(), "the manual page carries the version")

    completion = installation.path("usr/share/bash-completion/completions/velnor")
    pages = help_pages(velnor)
    check("scan" in pages and "quarantine add" in pages, "the help pages were read: " + " | ".join(pages))
    for command, options in pages.items():
        if command:
            check(re.search(r"\b" + re.escape(command) + r"\b", text), "the manual page names 'velnor %s'" % command)
            words = command.split()
            offered = completions(completion, words[:-1] + [words[-1][:2]])
            check(words[-1] in offered, "completion offers '%s' (got %s)" % (command, sorted(offered)))
        for option in options:
            check(option in text, "the manual page names %s of '%s'" % (option, command or "velnor"))
        if command:
            offered = completions(completion, command.split() + ["--"])
            missing = set(options) - offered
            check(not missing, "completion of 'velnor %s --' lacks %s" % (command, sorted(missing)))
    for code in ("0", "1", "2"):
        check(re.search(r"^\s+" + code + r"\s", text, re.MULTILINE), "the manual page explains exit status " + code)


# ------------------------------------------------------------------ the package's fields and content
def check_dependencies(deb, scratch):
    """Every shared library that velnor links, or loads when a command needs it, comes from a package
    that the package depends on."""
    unpacked = os.path.join(scratch, "unpacked")
    run(["dpkg-deb", "-x", deb, unpacked])
    depends = {d.split()[0].split(":")[0] for d in field(deb, "Depends").replace("|", ",").split(",") if d.strip()}
    program = os.path.join(unpacked, "usr/bin/velnor")
    dynamic = run(["readelf", "-d", program]).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    check(needed, "velnor links shared libraries")
    with open(program, "rb") as f:
        image = f.read()
    for soname in LOADED_WHEN_NEEDED:
        check(soname.encode() in image, "velnor names %s, which it loads when it needs it" % soname)
    cache = run(["ldconfig", "-p"]).stdout
    for soname in needed + LOADED_WHEN_NEEDED:
        found = re.search(r"^\s+" + re.escape(soname) + r" \(libc6,x86-64[^)]*\) => (\S+)", cache, re.MULTILINE)
        if not check(found, "ldconfig knows " + soname):
            continue
        owner = run(["dpkg", "-S", os.path.realpath(found.group(1))]).stdout or run(["dpkg", "-S", found.group(1)]).stdout
        packages = {p.strip().split(":")[0] for p in owner.split(": ")[0].split(",")}
        check(packages & depends, "%s (from %s) is among the dependencies %s" % (soname, packages, sorted(depends)))


def check_lintian(deb):
    done = run(["lintian", "--no-tag-display-limit", deb])
    errors = [line for line in done.stdout.splitlines() if line.startswith("E:")]
    check(not errors, "lintian reports errors:\n" + "\n".join(errors))


# ------------------------------------------------------------------ using the installed program
def check_program(installation, scratch):
    velnor = installation.path("usr/bin/velnor")
    version = field(installation.deb, "Version")
    shown = run([velnor, "--version"])
    check(shown.returncode == 0 and shown.stdout == "velnor %s\n" % version,
          "velnor --version names the package's version: %r" % (shown.stdout + shown.stderr))

    demo = os.path.join(scratch, "demo")
    os.makedirs(os.path.join(demo, "Downloads"))
    shutil.copy(SAMPLE, os.path.join(demo, "Downloads", "setup.exe"))
    with open(os.path.join(demo, "Downloads", "eicar.com"), "wb") as out:
        out.write(EICAR)
    with open(os.path.join(demo, "readme.txt"), "wb") as out:
        out.write(b"nothing to see\r\n")
    # Run from elsewhere, without --data: the packaged database must be found from the program.
    scan = run([velnor, "scan", "--json", demo], cwd=scratch)
    check(scan.returncode == 1, "the demo scan finds something (exit %d): %s" % (scan.returncode, scan.stderr))
    rows = [json.loads(line) for line in scan.stdout.splitlines() if line.strip()]
    found = {os.path.basename(r["path"]): r["name"] for r in rows if "path" in r}
    check(found.get("setup.exe") == "Velnor.TestSample",
          "the sample is known to the packaged database: %s" % scan.stdout)
    check("eicar.com" in found and "readme.txt" not in found, "EICAR found, the text file not: %s" % found)
    check(rows and rows[-1].get("report", {}).get("checked") == 3, "the report counts three files: %s" % scan.stdout)


# ------------------------------------------------------------------ the scanning service
def check_service(installation, scratch):
    """The units are installed (and, installed into the machine, valid with their user made), and
    the packaged velnor serve answers a stream with its packaged database, and stops on SIGTERM."""
    units = installation.path("lib/systemd/system")
    for unit in ("velnor.service", "velnor.socket"):
        check(os.path.isfile(os.path.join(units, unit)), "the package installs " + unit)
    with open(os.path.join(units, "velnor.socket"), encoding="utf-8") as socket_unit:
        text = socket_unit.read()
        check("SocketGroup=velnor" in text and "SocketMode=0660" in text, "the socket belongs to the group velnor")
    check(os.path.isfile(installation.path("usr/share/doc/velnor/velnor-haproxy.cfg")), "the HAProxy configuration is there")
    if installation.into_machine:
        check(run(["getent", "passwd", "velnor"]).returncode == 0, "the postinst made the system user velnor")
        if shutil.which("systemd-analyze"):
            verified = run(["systemd-analyze", "verify", "--man=no", os.path.join(units, "velnor.socket"),
                            os.path.join(units, "velnor.service")])
            check(verified.returncode == 0, "systemd-analyze verify: " + verified.stdout + verified.stderr)

    socket_path = os.path.join(scratch, "serve.sock")
    service = subprocess.Popen([installation.path("usr/bin/velnor"), "serve", "--socket", socket_path, "--threads", "2"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, cwd=scratch)
    try:
        reply = b""
        for _ in range(100):
            try:
                with socket.socket(socket.AF_UNIX) as client:
                    client.settimeout(10)
                    client.connect(socket_path)
                    client.sendall(b"zINSTREAM\0" + struct.pack(">I", len(EICAR)) + EICAR + b"\0\0\0\0")
                    while not reply.endswith(b"\0"):
                        got = client.recv(4096)
                        if not got:
                            break
                        reply += got
                break
            except (FileNotFoundError, ConnectionRefusedError):
                time.sleep(0.1)
        check(reply == b"stream: EICAR Test AV FOUND\0", "the packaged velnor serve reports EICAR: %r" % reply)
    finally:
        service.send_signal(signal.SIGTERM)
        try:
            code = service.wait(timeout=30)
        except subprocess.TimeoutExpired:
            service.kill()
            code = service.wait()
    check(code == 0, "velnor serve ends with 0 on SIGTERM (%d): %s" % (code, service.stderr.read()))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    deb = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="velnor-deb-")
    try:
        check_lintian(deb)
        check_dependencies(deb, scratch)
        with Installation(deb, scratch) as installation:
            print("installed into " + installation.root)
            check_program(installation, scratch)
            check_service(installation, scratch)
            check_documentation(installation)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return finish("debian package")


if __name__ == "__main__":
    sys.exit(main())
