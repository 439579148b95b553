#!/usr/bin/env bash
# corvanta-cli against mbpoll, one read of registers 0 to 22 at 115200 8N1 on
# the same simulated encoder, in interleaved rounds; and scan of a port with
# nothing on it. Prints figures; nothing here passes or fails.
#
#   bash bench/cli.sh [BUILD_DIR]     (default build-bench, built if needed)
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$CORVANTA_ROOT/tools/deps.sh"
corvanta_install_deps mbpoll python3
build="${1:-$CORVANTA_ROOT/build-bench}"
if [ ! -x "$build/tools/cli/corvanta-cli" ] || [ ! -x "$build/tools/encoder-sim/encoder-sim" ]; then
    corvanta_configure "$build" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$build" -j "$(nproc)" --target corvanta-cli encoder-sim
fi
scratch="$(mktemp -d /tmp/corvanta-bench-cli.XXXXXX)"
# What is started here ends with the script, however it ends; a signal ends
# it through the EXIT trap.
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
"$build/tools/encoder-sim/encoder-sim" >"$scratch/sim-path" 2>/dev/null &
pids+=("$!")
# A pseudo-terminal with nothing on its far side, for the scan.
python3 -c 'import os, sys, time; m, s = os.openpty(); print(os.ttyname(s), flush=True); time.sleep(3600)' \
    >"$scratch/empty-path" &
pids+=("$!")
for _ in $(seq 50); do
    [ -s "$scratch/sim-path" ] && [ -s "$scratch/empty-path" ] && break
    sleep 0.1
done
line="$(cat "$scratch/sim-path")"
nothing="$(cat "$scratch/empty-path")"
if [ -z "$line" ] || [ -z "$nothing" ]; then
    echo "cli.sh: the simulator or the empty line did not start" >&2
    exit 1
fi

# Wall time of one run in microseconds.
wall() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    echo $(((end - start) / 1000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rounds=30
: >"$scratch/cli"
: >"$scratch/mbpoll"
for _ in $(seq "$rounds"); do
    # mbpoll cannot address 0; the simulator answers its own address 1 too.
    wall mbpoll -m rtu -a 1 -b 115200 -P none -d 8 -s 1 -t 4 -r 1 -c 23 -1 -q "$line" >>"$scratch/mbpoll"
    wall "$build/tools/cli/corvanta-cli" --port "$line" read >>"$scratch/cli"
done
cli_us=$(median <"$scratch/cli")
mbpoll_us=$(median <"$scratch/mbpoll")
: >"$scratch/scan"
for _ in 1 2 3; do
    wall "$build/tools/cli/corvanta-cli" --port "$nothing" scan >>"$scratch/scan"
done
scan_us=$(median <"$scratch/scan")

printf '%-52s %10s\n' "figure (median of $rounds interleaved rounds)" "wall"
printf '%-52s %8.1f ms\n' "mbpoll: one read of registers 0-22" "$(awk -v v="$mbpoll_us" 'BEGIN { print v / 1000 }')"
printf '%-52s %8.1f ms\n' "corvanta-cli read (registers 0-20, then 21-22)" "$(awk -v v="$cli_us" 'BEGIN { print v / 1000 }')"
printf '%-52s %8.2fx   (goal <= 2)\n' "corvanta-cli read / mbpoll" "$(awk -v a="$cli_us" -v b="$mbpoll_us" 'BEGIN { print a / b }')"
printf '%-52s %8.2f s    (goal < 3 s, median of 3)\n' "corvanta-cli scan, one port with nothing on it" "$(awk -v v="$scan_us" 'BEGIN { print v / 1000000 }')"
