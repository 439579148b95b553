#!/usr/bin/env bash
# Runs the Windows programs from the ZIP under Wine against the simulated
# encoder: Wine's COM1 is the simulator's pseudo-terminal and no other COM
# port is mapped to anything.
#
#   bash tools/windows/wine-smoke.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
#
# LINUX_BUILD_DIR has build/tools/encoder-sim/encoder-sim; WINDOWS_BUILD_DIR
# has the ZIP that tools/windows/build.sh packs. Screenshots and logs go to
# WINDOWS_BUILD_DIR/smoke/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
linux_build="$(cd "${1:?LINUX_BUILD_DIR}" && pwd)"
win_build="$(cd "${2:?WINDOWS_BUILD_DIR}" && pwd)"

fail() {
    echo "wine-smoke: FAILED: $*" >&2
    exit 1
}

sim="$linux_build/tools/encoder-sim/encoder-sim"
[[ -x "$sim" ]] || fail "no simulator at $sim"
version="$(sed -n 's/^project(corvanta VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"
zip="$win_build/corvanta-$version-win64.zip"
[[ -f "$zip" ]] || fail "no package at $zip"
command -v xvfb-run >/dev/null || fail "xvfb-run missing (xvfb)"
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || fail "Wine missing (wine64)"

out="$win_build/smoke"
rm -rf "$out"
mkdir -p "$out"
# The package as a user unpacks it: what it lacks, the programs lack.
unzip -q "$zip" -d "$out"
app="$out/corvanta-$version-win64"
[[ -f "$app/corvanta.exe" && -f "$app/corvanta-cli.exe" ]] || fail "the ZIP lacks a program"

export WINEPREFIX="$win_build/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko prompt: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

if [[ ! -d "$WINEPREFIX/drive_c" ]]; then
    "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot could not make $WINEPREFIX"
fi
wineserver -w

# The simulator prints its pty on standard output and logs every frame on
# standard error.
sim_log="$out/encoder-sim.log"
coproc SIM { exec "$sim" --speed 1000 2>"$sim_log"; }
pids+=("$SIM_PID")
read -r -t 10 pty <&"${SIM[0]}" || fail "the simulator printed no pty"
[[ -c "$pty" ]] || fail "the simulator's pty $pty is no device"

# COM1 is the simulator; every other port Wine would map on its own (COM1 is
# /dev/ttyS0 by default, the console here, where an opening hangs) is
# emptied, which removes it. mountmgr makes the links when Wine starts.
{
    printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    printf '"COM1"="%s"\n' "$pty"
    for n in $(seq 2 20); do
        printf '"COM%d"=""\n' "$n"
    done
} >"$out/ports.reg"
"$wine" regedit /S "$(winepath_of() { echo "Z:${1//\//\\}"; }; winepath_of "$out/ports.reg")" ||
    fail "regedit refused the port mapping"
wineserver -k || true
wineserver -w
"$wine" cmd /c exit >/dev/null 2>&1 || true
for link in "$WINEPREFIX"/dosdevices/com*; do
    [[ -e "$link" || -L "$link" ]] || continue
    target="$(readlink "$link")"
    case "$(basename "$link")" in
        com1) [[ "$target" == "$pty" ]] || fail "COM1 is $target, not the simulator's $pty" ;;
        *) fail "$(basename "$link") is still mapped to $target" ;;
    esac
done
[[ -L "$WINEPREFIX/dosdevices/com1" ]] || fail "Wine did not map COM1"
echo "wine-smoke: COM1 is $pty, no other port is mapped"

cli() {
    "$wine" "$app/corvanta-cli.exe" "$@"
}

got="$(cli --version | tr -d '\r')"
[[ "$got" == "corvanta-cli $version" ]] || fail "corvanta-cli --version said '$got'"
echo "wine-smoke: corvanta-cli --version: $got"

if [[ -n "${CORVANTA_SMOKE_CLI:-}" ]]; then
    . "$ROOT/tools/windows/wine-smoke-cli.sh"
fi

. "$ROOT/tools/windows/wine-smoke-window.sh"
echo "wine-smoke: all steps passed"
