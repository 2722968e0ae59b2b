# Wine environment of the Windows test run. Source it (bash); VELNOR_BUILD_DIR names the build
# folder (default: build/win64 of this checkout). Everything Wine writes stays inside it: the
# prefix, a sandbox HOME (a stock prefix links Desktop/Documents to $HOME and writes shortcuts
# there) and the logs.
#
#   source scripts/wine-env.sh
#   velnor_wine_prepare     # the prefix, once (copied from a ready one when there is one)
#   velnor_wine_removable_drive   # drive E: as a removable drive (before the server starts)
#   velnor_wine_start       # persistent wineserver and one warm-up, outside the test runner
#   ...                     # /usr/lib/wine/wine64 program.exe, ctest ...
#   velnor_wine_stop        # before the X server goes away
#
# Always /usr/lib/wine/wine64: /usr/bin/wine starts the 32-bit loader, which some kernels
# cannot execute.

_velnor_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
VELNOR_BUILD_DIR="${VELNOR_BUILD_DIR:-$_velnor_root/build/win64}"
# A prefix made once is kept here and copied (about 2 s) instead of made anew (about 10 s).
VELNOR_WINE_TEMPLATE="${VELNOR_WINE_TEMPLATE:-$_velnor_root/build/wineprefix-template}"

export WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX="$VELNOR_BUILD_DIR/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
export HOME="$VELNOR_BUILD_DIR/winehome"
mkdir -p "$HOME"

# A ready prefix: created once, X11 driver not managed by the window manager (GUI tests run
# several times faster under Xvfb that way).
velnor_wine_prepare() {
    if [ -f "$WINEPREFIX/system.reg" ]; then
        return 0
    fi
    rm -rf "$WINEPREFIX"
    if [ -f "$VELNOR_WINE_TEMPLATE/system.reg" ]; then
        cp -a "$VELNOR_WINE_TEMPLATE" "$WINEPREFIX"
        return 0
    fi
    echo "wine-env: creating the Wine prefix $WINEPREFIX" >&2
    "$WINE" wineboot --init >/dev/null 2>&1 || { echo "wine-env: wineboot failed" >&2; return 1; }
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
    # The registry reaches the disk when the server ends.
    "$WINESERVER" -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine-env: the prefix was not created" >&2
        return 1
    fi
    # Wine links Desktop, Documents ... to $HOME; real folders keep the prefix self-contained
    # (and a copy of it free of this build folder's paths).
    local link
    find "$WINEPREFIX/drive_c/users" -type l | while read -r link; do
        case "$(readlink "$link")" in
            "$HOME"*) rm -f "$link" && mkdir -p "$link" ;;
        esac
    done
    rm -rf "$VELNOR_WINE_TEMPLATE.tmp"
    cp -a "$WINEPREFIX" "$VELNOR_WINE_TEMPLATE.tmp" || return 0
    rm -f "$VELNOR_WINE_TEMPLATE.tmp/wineserver"  # the server's marker belongs to this prefix only
    mv -T "$VELNOR_WINE_TEMPLATE.tmp" "$VELNOR_WINE_TEMPLATE"
}

# Drive E: of the prefix is a folder of the build that Wine takes for a floppy, so that programs
# see a removable drive. The drive type is read when the server starts: set it before
# velnor_wine_start. The tests find the letter in VELNOR_REMOVABLE_DRIVE.
velnor_wine_removable_drive() {
    local folder="$VELNOR_BUILD_DIR/removable-e"
    mkdir -p "$folder"
    ln -sfn "$folder" "$WINEPREFIX/dosdevices/e:"
    "$WINE" reg add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f >/dev/null 2>&1 || return 1
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    export VELNOR_REMOVABLE_DRIVE=E:
}

# A persistent server (an exe then starts in about 0.1 s) and one warm-up, so that Wine's
# background processes are running before a test runner's pipes exist.
velnor_wine_start() {
    "$WINESERVER" -p
    "$WINE" wineboot >/dev/null 2>&1
}

velnor_wine_stop() {
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
}
