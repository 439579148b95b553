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
for tool in wineserver Xvfb xdpyinfo xdotool import convert unzip; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/deps.sh lists its package)"
done
# The tests' offscreen platform is not in the package: the window needs Windows'.
unset QT_QPA_PLATFORM
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || fail "Wine missing (wine64)"

out="$win_build/smoke"
rm -rf "$out"
mkdir -p "$out"
# The package as a user unpacks it: what it lacks, the programs lack.
unzip -q "$zip" -d "$out"
app="$out/corvanta-$version-win64"
[[ -f "$app/corvanta.exe" && -f "$app/corvanta-cli.exe" && -f "$app/corvanta-station.exe" ]] ||
    fail "the ZIP lacks a program"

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

# The display comes first: Wine's desktop process, started with the first
# program, keeps the display it was started on.
display_num=77
while [[ -e "/tmp/.X11-unix/X$display_num" || -e "/tmp/.X$display_num-lock" ]]; do
    display_num=$((display_num + 1))
done
Xvfb ":$display_num" -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=("$!")
export DISPLAY=":$display_num"
for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"


if [[ ! -d "$WINEPREFIX/drive_c" ]]; then
    "$wine" wineboot -i >"$out/wineboot.log" 2>&1 || fail "wineboot could not make $WINEPREFIX"
fi
wineserver -w


# COMn is the pty given as the n-th argument (none for ""); nothing else may
# be a port. Wine maps the serial devices it finds to the first COM numbers no
# value of HKLM\Software\Wine\Ports names (here /dev/ttyS0, the console,
# where an opening hangs), so COM1 to COM255 are all named, those not given
# as no device; what Wine finds goes to COM256, which nothing here opens.
# mountmgr makes the links when Wine starts.
map_ports() {
    local -a devices=("$@")
    local n
    {
        printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
        for n in $(seq 1 255); do
            printf '"COM%d"="%s"\n' "$n" "${devices[n - 1]:-}"
        done
    } >"$out/ports.reg"
    # The wineserver it starts keeps its standard error, and dumps its state
    # there when it is stopped.
    "$wine" regedit /S "Z:${out//\//\\}\\ports.reg" 2>>"$out/wine.log" || fail "regedit refused the port mapping"
    wineserver -k 2>/dev/null || true
    wineserver -w
    rm -f "$WINEPREFIX"/dosdevices/com*
    "$wine" cmd /c exit >/dev/null 2>&1 || true
    local link want
    for link in "$WINEPREFIX"/dosdevices/com*; do
        n="${link##*/com}"
        ((n < 256)) || continue
        want="${devices[n - 1]:-}"
        [[ -n "$want" && "$(readlink "$link")" == "$want" ]] || fail "COM$n is mapped to $(readlink "$link")"
    done
    for n in "${!devices[@]}"; do
        [[ -z "${devices[n]}" || -L "$WINEPREFIX/dosdevices/com$((n + 1))" ]] || fail "Wine did not map COM$((n + 1))"
    done
}

# The simulator prints its pty on standard output and logs every frame on
# standard error.
start_sim() {
    local log="$1"
    shift
    coproc SIM { exec "$sim" "$@" 2>"$log"; }
    # Bash unsets SIM_PID and SIM once the simulator has ended (as one that
    # drops its line may), so both are kept in variables of their own.
    sim_pid="$SIM_PID"
    local sim_out="${SIM[0]}"
    pids+=("$sim_pid")
    read -r -t 10 pty <&"$sim_out" || fail "the simulator printed no pty"
    [[ -c "$pty" ]] || fail "the simulator's pty $pty is no device"
}

# The port layer alone, first on a line that breaks after one answer.
start_sim "$out/encoder-sim-drop.log" --drop-after 1
map_ports "$pty"
cp "$win_build/tests/windows/port-check.exe" "$app/"
"$wine" "$app/port-check.exe" --line-gone | tr -d '\r' | tee "$out/port-check-line-gone.log" ||
    fail "port-check --line-gone"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true

sim_log="$out/encoder-sim.log"
start_sim "$sim_log" --speed 1000
map_ports "$pty"
echo "wine-smoke: COM1 is $pty, COM2 to COM255 are no device"
"$wine" "$app/port-check.exe" | tr -d '\r' | tee "$out/port-check.log" || fail "port-check"
rm "$app/port-check.exe"

cli() {
    "$wine" "$app/corvanta-cli.exe" "$@"
}

got="$(cli --version | tr -d '\r')"
[[ "$got" == "corvanta-cli $version" ]] || fail "corvanta-cli --version said '$got'"
echo "wine-smoke: corvanta-cli --version: $got"

. "$ROOT/tools/windows/wine-smoke-cli.sh"

. "$ROOT/tools/windows/wine-smoke-window.sh"

. "$ROOT/tools/windows/wine-smoke-station.sh"
echo "wine-smoke: all steps passed"
