#!/usr/bin/env bash
# Runs the Windows build's tests under wine: the unit tests as .exe files, then every
# process-level test of the Linux build against siprelay.exe (started through wine). Meant to
# run inside the private network namespace of scripts/test: the wineserver it starts there
# creates the sockets and opens the files of the Windows programs, so it must live there too.
# Usage: tests/support/run_under_wine.sh [ctest arguments...]
set -uo pipefail
cd "$(dirname "$0")/../.."

export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/wineprefix"
# A console program needs no display; without one a message box returns at once.
unset DISPLAY WAYLAND_DISPLAY

# One persistent wineserver for the whole run: without it every test would pay for wine's
# start-up and its services would hold ctest's output pipe.
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
wine cmd /c exit >/dev/null 2>&1 # makes the prefix on the first run (about ten seconds)

status=0
echo "== test: mingw unit tests (.exe under wine)"
ctest --preset mingw -j 2 --timeout 300 "$@" || status=1
echo "== test: process tests against siprelay.exe under wine"
SIPRELAY_LAUNCHER=wine SIPRELAY_EXE="$PWD/build/mingw/siprelay.exe" \
    ctest --preset default -j 2 --timeout 300 -E "^(sipp|baresip)\." "$@" || status=1
exit $status
