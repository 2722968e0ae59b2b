#!/usr/bin/env python3
"""The Windows installer as a user meets it, under Wine in a fresh prefix.

Installed silently (twice: the second time over the first), the program lies in the program-files
folder of its architecture with its Data folder, a Start-menu shortcut and an uninstaller
registered under the Uninstall key; the installed DurereDI.exe opens its main window with its
exact caption and writes its own entries (Run value, "Scan With" verbs, desktop shortcut,
quarantine folder); the installed velnor.exe names the installer's version. While the program
runs, the uninstaller refuses and ends nothing. Uninstalled silently through the registered
uninstall string, the program files, the Uninstall key, the shortcuts and the program's registry
entries are gone, while the quarantine folder and the trust lists are kept; an uninstall with
/PURGE removes those too. The installer is small: the programs it carries are stripped and name
the file of their debug information in a debug link, and DurereDI.exe still carries its true
image checksum (it checks itself at start).

Usage: windows_installer_test.py INSTALLER --version VERSION [--template PREFIX] [--scratch DIR]
Needs an X display (run it inside xvfb-run). Exit 0 when everything holds, 1 otherwise.
"""

import argparse
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from checklist import check, finish

# scripts/pe-checksum.py, which stamps the checksum into the built program.
_spec = importlib.util.spec_from_file_location(
    "pe_checksum", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "pe-checksum.py"))
PE_CHECKSUM = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(PE_CHECKSUM)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
PRODUCT = "Velnor DireDuvuz"
CAPTION = " " * 35 + "``Velnor DireDuvuz 1.1 - Morva Edition``"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velnor DireDuvuz"
RUN_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
VERB_KEYS = [root + verb for verb in ("Scan With Velnor AV", "Scan With Velnor DireDuvuz")
             for root in (r"HKLM\Software\Classes\Folder\shell" + "\\", r"HKCR\*\shell" + "\\")]
QUARANTINE = "\u06DEVelnor DireDuvuz\u06DE"
# main.ini with "Launch at Startup" and the context-menu box on, the rest off.
SETTINGS = "\r".join(["[SCAN]", "001-0", "002-0", "003-0", "004-0", "005-0",
                      "[APP]", "001-1", "002-0", "003-0", "004-0", "005-0", "006-1"]) + "\r"

class Prefix:
    """A Wine prefix of the test's own, with its own HOME."""

    def __init__(self, scratch, template):
        self.path = os.path.join(scratch, "prefix")
        self.env = {**os.environ, "WINEPREFIX": self.path, "WINEDEBUG": "-all",
                    "WINEDLLOVERRIDES": "winemenubuilder.exe=d;mscoree,mshtml=",
                    "HOME": os.path.join(scratch, "home"), "WINE": WINE, "WINESERVER": WINESERVER}
        os.makedirs(self.env["HOME"], exist_ok=True)
        if template and os.path.isfile(os.path.join(template, "system.reg")):
            shutil.copytree(template, self.path, symlinks=True)
            for marker in ("wineserver",):
                if os.path.lexists(os.path.join(self.path, marker)):
                    os.remove(os.path.join(self.path, marker))
        else:
            self.run(["wineboot", "--init"], timeout=300)
            self.wait()

    def run(self, args, timeout=120):
        done = subprocess.run([WINE, *args], env=self.env, capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")

    def start(self, args):
        return subprocess.Popen([WINE, *args], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self):
        """Until every process of the prefix has ended (an uninstaller goes on in a copy of itself)."""
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env)
        self.wait()

    def drive_c(self, *parts):
        return os.path.join(self.path, "drive_c", *parts)

    def values(self, key):
        """{name: data} of a key's values, or None when the key is missing ("(Default)" unnamed)."""
        code, out = self.run(["reg", "query", key])
        if code != 0:
            return None
        values = {}
        for line in out.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) > 2 else ""
        return values


# Each installer is at most this large: it carries the programs without their debug information.
INSTALLER_LIMIT = 4 << 20


def pe_sections(path):
    """{name: raw bytes} of a PE image's sections, long names read from the COFF string table."""
    with open(path, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, = struct.unpack_from("<H", image, pe + 6)
    symbols, symbol_count = struct.unpack_from("<II", image, pe + 12)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    strings = symbols + 18 * symbol_count
    sections = {}
    for i in range(count):
        header = pe + 24 + optional_size + 40 * i
        name = image[header:header + 8].rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit() and symbols:
            start = strings + int(name[1:])
            name = image[start:image.index(b"\0", start)].decode("latin-1")
        raw_size, raw_at = struct.unpack_from("<II", image, header + 16)
        sections[name] = image[raw_at:raw_at + raw_size]
    return sections


def check_stripped(installer, folder):
    check(os.path.getsize(installer) <= INSTALLER_LIMIT,
          "the installer is %d bytes, more than %d" % (os.path.getsize(installer), INSTALLER_LIMIT))
    for name in ("DurereDI.exe", "velnor.exe"):
        sections = pe_sections(os.path.join(folder, name))
        debug = sorted(s for s in sections if s.startswith(".debug"))
        check(not debug, "installed %s carries no debug information: %s" % (name, debug))
        link = sections.get(".gnu_debuglink", b"").split(b"\0")[0].decode("latin-1")
        check(link == name + ".debug", "installed %s names %s.debug in its debug link, not %r" % (name, name, link))
    check(PE_CHECKSUM.stored_checksum_is_true(os.path.join(folder, "DurereDI.exe")),
          "installed DurereDI.exe carries its true checksum")


def window_names():
    """The names of the X windows on the display."""
    done = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True)
    names = []
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        start = line.find('"')
        end = line.rfind('": (')
        if start >= 0 and end > start:
            names.append(line[start + 1:end])
    return names


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.5)
    return condition()


def install(prefix, installer, folder, version, round_):
    code, _ = prefix.run([installer, "/S"], timeout=300)
    prefix.wait()
    check(code == 0, "install %d: the installer ends with 0, not %d" % (round_, code))
    for name in ("DurereDI.exe", "velnor.exe", "uninstall.exe"):
        check(os.path.isfile(os.path.join(folder, name)), "install %d: %s installed" % (round_, name))
    for digit in "0123456789ABCDEF":
        check(os.path.isfile(os.path.join(folder, "Data", digit + "x.vdf")), "install %d: Data\\%sx.vdf" % (round_, digit))
    check(os.path.isfile(prefix.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT + ".lnk")),
          "install %d: the Start-menu shortcut" % round_)
    key = prefix.values(UNINSTALL_KEY) or {}
    program = "C:\\Program Files\\" + PRODUCT
    expected = {"DisplayName": PRODUCT, "DisplayVersion": version, "Publisher": "Velnor",
                "InstallLocation": program, "UninstallString": '"%s\\uninstall.exe"' % program,
                "QuietUninstallString": '"%s\\uninstall.exe" /S' % program}
    for name, data in expected.items():
        check(key.get(name) == data, "install %d: Uninstall key %s is %r, not %r" % (round_, name, key.get(name), data))
    size_kb = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(folder) for f in files) // 1024
    estimated = int(key.get("EstimatedSize", "0"), 16)
    check(abs(estimated - size_kb) <= 16, "install %d: EstimatedSize %d KB for %d KB of files" % (round_, estimated, size_kb))


def own_entries(prefix):
    """Which of the program's own entries exist."""
    run = prefix.values(RUN_KEY) or {}
    present = {"Run value": PRODUCT in run}
    for key in VERB_KEYS:
        present[key] = prefix.values(key + "\\command") is not None
    present["desktop shortcut"] = os.path.isfile(prefix.drive_c("users", "Public", "Desktop", PRODUCT + ".lnk"))
    return present


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("installer")
    parser.add_argument("--version", required=True)
    parser.add_argument("--template")
    parser.add_argument("--scratch")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("windows_installer_test: needs an X display (xvfb-run)", file=sys.stderr)
        return 1
    scratch = os.path.abspath(tempfile.mkdtemp(prefix="velnor-setup-", dir=args.scratch))
    installer = os.path.join(scratch, os.path.basename(args.installer))
    shutil.copy(args.installer, installer)
    prefix = Prefix(scratch, args.template and os.path.abspath(args.template))
    try:
        test(prefix, installer, args.version)
    finally:
        prefix.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    return finish("windows installer")


def test(prefix, installer, version):
    folder = prefix.drive_c("Program Files", PRODUCT)
    installer_path = "Z:" + installer.replace("/", "\\")
    for round_ in (1, 2):
        install(prefix, installer_path, folder, version, round_)
    check_stripped(installer, folder)
    check(not os.path.exists(prefix.drive_c("Program Files (x86)", PRODUCT)), "nothing in Program Files (x86)")
    program = "C:\\Program Files\\%s\\DurereDI.exe" % PRODUCT

    code, out = prefix.run(["C:\\Program Files\\%s\\velnor.exe" % PRODUCT, "--version"])
    check(code == 0 and out == "velnor %s\n" % version, "installed velnor.exe --version: %r" % out)

    # The program started as a user starts it, with the options that write its own entries on.
    with open(os.path.join(folder, "main.ini"), "w", newline="") as settings:
        settings.write(SETTINGS)
    running = prefix.start([program])
    try:
        check(wait_for(lambda: CAPTION in window_names(), 60),
              "the main window appears with its caption %r; windows: %r" % (CAPTION, window_names()))
        # The verb of a click on the context-menu box: loading the settings does not write it.
        for key in VERB_KEYS:
            if "DireDuvuz" in key:
                prefix.run(["reg", "add", key + "\\command", "/ve", "/d", '"%s" -S %%1' % program, "/f"])
        check(wait_for(lambda: all(own_entries(prefix).values()), 30),
              "the running program wrote its own entries: %s" % own_entries(prefix))
        check(os.path.isdir(prefix.drive_c(QUARANTINE)), "the program made its quarantine folder")

        # The uninstaller, run in place so that its exit code is its own, ends nothing. Its "_?="
        # takes the rest of the command line unquoted, which only a batch file passes as it is.
        with open(prefix.drive_c("uninstall-in-place.bat"), "w", newline="") as batch:
            batch.write('@"%s" /S _?=C:\\Program Files\\%s\r\n@exit /b %%ERRORLEVEL%%\r\n'
                        % (folder_path(prefix, "uninstall.exe"), PRODUCT))
        code, _ = prefix.run(["cmd", "/c", "C:\\uninstall-in-place.bat"])
        check(code != 0, "the uninstaller refuses while the program runs")
        check(running.poll() is None, "the program still runs after the refused uninstall")
        check(os.path.isfile(os.path.join(folder, "DurereDI.exe")) and prefix.values(UNINSTALL_KEY),
              "a refused uninstall removes nothing")
    finally:
        running.kill()
        running.wait()
    prefix.wait()

    # The user's own data: a trust list and a quarantined record.
    trust_list = os.path.join(folder, "Data", "path.db")
    with open(trust_list, "wb") as out:
        out.write("\ufeffC:\\Games\\\r\n".encode("utf-16-le"))
    record = prefix.drive_c(QUARANTINE, "\u0100.\u06BC\u0695\u06BE")
    with open(record, "wb") as out:
        out.write(b"a record")

    uninstall(prefix, [])
    check(not os.path.exists(os.path.join(folder, "DurereDI.exe")) and not os.path.exists(os.path.join(folder, "velnor.exe"))
          and not os.path.exists(os.path.join(folder, "uninstall.exe")) and not os.path.exists(os.path.join(folder, "main.ini")),
          "the program files are gone: %s" % listing(folder))
    check(not any(f.endswith(".vdf") for f in listing(folder)), "the database files are gone: %s" % listing(folder))
    check(os.path.isfile(trust_list), "the trust list is kept")
    check(os.path.isfile(record), "the quarantine folder and its record are kept")

    # Again, and this time the user agrees to remove the kept data.
    install(prefix, "Z:" + installer.replace("/", "\\"), folder, version, 3)
    uninstall(prefix, ["/PURGE"])
    check(not os.path.exists(folder), "with /PURGE the program folder is gone: %s" % listing(folder))
    check(not os.path.exists(prefix.drive_c(QUARANTINE)), "with /PURGE the quarantine folder is gone")


def folder_path(prefix, name):
    return "C:\\Program Files\\%s\\%s" % (PRODUCT, name)


def listing(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


def uninstall(prefix, extra):
    """Through the uninstall string that Windows keeps, silently; then nothing of the program is left."""
    key = prefix.values(UNINSTALL_KEY) or {}
    command = key.get("UninstallString", "")
    if not check(command.startswith('"') and command.endswith('"'), "the uninstall string is quoted: %r" % command):
        return
    code, _ = prefix.run([command.strip('"'), "/S", *extra], timeout=300)
    prefix.wait()
    check(code == 0, "the uninstaller %s ends with 0, not %d" % (" ".join(extra), code))
    check(prefix.values(UNINSTALL_KEY) is None, "the Uninstall key is gone")
    left = {entry for entry, present in own_entries(prefix).items() if present}
    check(not left, "the program's own entries are gone: %s" % sorted(left))
    check(not os.path.exists(prefix.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                            PRODUCT + ".lnk")), "the Start-menu shortcut is gone")


if __name__ == "__main__":
    sys.exit(main())
