#!/usr/bin/env bash
# Installs what the benchmarks need, builds them (Release, build-bench) and
# runs them all in one go under one Xvfb and one session bus, then prints the
# table and the goals. Takes about five minutes, most of it polling: 60 s in
# one process, then 2 x 60 s in rounds. Not a test: nothing here passes or fails on a figure.
#
#   bash bench/run.sh
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$CORVANTA_ROOT/tools/deps.sh"
# mbpoll and CuteCom are the yardsticks; libx11-dev and libxdamage-dev for
# the start-up watcher; dbus-daemon for the one session bus.
corvanta_install_deps mbpoll cutecom libx11-dev libxdamage-dev dbus-daemon

build="$CORVANTA_ROOT/build-bench"
corvanta_configure "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target benchmarks

scratch="$(mktemp -d /tmp/corvanta-bench-run.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run"
unset QT_QPA_PLATFORM  # the windows go on the Xvfb below, through xcb
log="$scratch/output"

# One X server for everything, so every window is drawn the same way, and one
# session bus, so the accessibility bridge meets the same bus in every program.
set +e
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- bash -c '
    set -u
    status=0
    echo "== answer to screen, poll cadence, open to loaded (one process) =="
    "$1/bench/corvanta-bench-poll" || status=1
    echo
    echo "== corvanta-cli beside mbpoll =="
    bash "$2/bench/cli.sh" "$1" || status=1
    echo
    echo "== corvanta-cli read beside its floor and mbpoll, CPU and wall per run =="
    python3 "$2/bench/read_bench.py" "$1" || status=1
    echo
    echo "== a commissioning station of 1, 4 and 16 lines =="
    python3 "$2/bench/station_bench.py" "$1" || status=1
    echo
    echo "== cost of polling, start-up (separate processes) =="
    "$1/bench/corvanta-bench-processes" --tool "$1/ui/corvanta" --window "$1/bench/corvanta-bench-window" \
        --bare "$1/bench/bare-window" --fair "$1/bench/fair-window" \
        --floor-core "$1/bench/poll-floor-core" --floor-widgets "$1/bench/poll-floor-widgets" \
        --seconds 60 --rounds 3 --starts 10 || status=1
    exit $status
' bench "$build" "$CORVANTA_ROOT" 2>&1 | grep -v '^dbus-daemon\[' | tee "$log" | grep -v '^@ '
status=${PIPESTATUS[0]}
set -e

declare -A f
while read -r _ key value; do
    f[$key]=$value
done < <(grep '^@ ' "$log")
v() { printf '%.*f' "$2" "${f[$1]:-nan}"; }
ratio() { awk -v a="${f[$1]:-nan}" -v b="${f[$2]:-nan}" 'BEGIN { if (b + 0 > 0) printf "%.2fx", a / b; else printf "n/a" }'; }

row() { printf '%-48s %-14s %-30s %s\n' "$@"; }
# A figure of corvanta beside one yardstick, with their ratio.
beside() {
    row "$1" "$2" "$3" "$(ratio "$4" "$5")"
}
# The goals: the ratio, the bound and whether it holds.
goal() {
    awk -v label="$1" -v a="${f[$2]:-nan}" -v b="${f[$3]:-nan}" -v bound="$4" 'BEGIN {
        if (b + 0 > 0 && a + 0 > 0) { r = a / b; printf "%-58s %6.2f   <= %-5s %s\n", label, r, bound, (r <= bound + 0 ? "met" : "not met") }
        else printf "%-58s %6s   <= %-5s %s\n", label, "n/a", bound, "not measured" }'
}

echo
echo "== corvanta benchmarks ($(date -u +%Y-%m-%d), $(nproc) CPUs, Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?')) =="
row "figure" "corvanta" "beside" "ratio"
row "1 answer -> Text10, above the 50 ms gap, median" "$(v latency_median_ms 2) ms"
row "  99th percentile ($(v latency_answers 0) answers)" "$(v latency_p99_ms 2) ms"
row "  to Text10 repainted, median / p99" "$(v paint_median_ms 2) / $(v paint_p99_ms 2) ms"
row "2 poll interval, mean ($(v cadence_requests 0) requests)" "$(v cadence_mean_ms 3) ms"
row "  |interval - 200 ms|, mean / p99" "$(v cadence_dev_mean_ms 2) / $(v cadence_dev_p99_ms 2) ms"
for scenario in turning rest; do
    case $scenario in
        turning) title="3 CPU of $(v cost_seconds 0) s polling, encoder turning" ;;
        rest) title="  encoder at rest" ;;
    esac
    c="cost_${scenario}"
    # The ratio of the sums, and in brackets the lowest and highest of the
    # rounds'; $2 is empty for the counted span, "with_exit_" with the exits.
    spread() {
        echo "$(ratio ${c}_tool_$2cpu_s ${c}_$1_$2cpu_s) ($(v ${c}_$1_$2ratio_min 2)-$(v ${c}_$1_$2ratio_max 2))"
    }
    costs() {
        row "$1" "$(v ${c}_tool_$2cpu_s 3) s" "no-window floor $(v ${c}_core_$2cpu_s 3) s" "$(spread core "$2")"
        row "" "" "Widgets floor $(v ${c}_widgets_$2cpu_s 3) s" "$(spread widgets "$2")"
        row "" "" "mbpoll $(v ${c}_mbpoll_$2cpu_s 3) s" "$(spread mbpoll "$2")"
    }
    costs "$title" ""
    costs "    with each program's $(v cost_rounds 0) exits" with_exit_
    row "    answers ($(v cost_rounds 0) rounds, from the click)" "$(v ${c}_tool_answers 0)" \
        "$(v ${c}_core_answers 0), $(v ${c}_widgets_answers 0), $(v ${c}_mbpoll_answers 0)"
done
c=cost_turning
beside "  peak RSS (VmHWM), encoder turning" "$(v ${c}_tool_rss_mib 1) MiB" "no-window floor $(v ${c}_core_rss_mib 1) MiB" \
    ${c}_tool_rss_mib ${c}_core_rss_mib
beside "" "" "Widgets floor $(v ${c}_widgets_rss_mib 1) MiB" ${c}_tool_rss_mib ${c}_widgets_rss_mib
beside "" "" "mbpoll $(v ${c}_mbpoll_rss_mib 1) MiB" ${c}_tool_rss_mib ${c}_mbpoll_rss_mib
row "4 click -> 16 fields filled, median ($(v open_count 0))" "$(v open_median_ms 1) ms" \
    "min $(v open_min_ms 1), max $(v open_max_ms 1) ms"
for figure in mapped drawn rss; do
    case $figure in
        mapped) title="5 exec -> window mapped, median ($(v start_count 0) starts)"; unit=ms; digits=1 ;;
        drawn) title="  exec -> first frame drawn, median"; unit=ms; digits=1 ;;
        rss) title="  peak RSS (VmHWM), median"; unit=MiB; digits=1 ;;
    esac
    suffix="_${figure}_ms"
    [ $figure = rss ] && suffix=_rss_mib
    beside "$title" "$(v start_tool$suffix $digits) $unit" "fair-window $(v start_fair$suffix $digits) $unit" \
        start_tool$suffix start_fair$suffix
    beside "" "" "bare-window $(v start_bare$suffix $digits) $unit" start_tool$suffix start_bare$suffix
    beside "" "" "CuteCom $(v start_cutecom$suffix $digits) $unit" start_tool$suffix start_cutecom$suffix
done

echo
echo "== goals (ratios of this run) =="
goal "CPU of 60 s polling, encoder at rest / no-window Qt floor" cost_rest_tool_cpu_s cost_rest_core_cpu_s 1.2
goal "CPU of 60 s polling, encoder turning / Widgets floor" cost_turning_tool_cpu_s cost_turning_widgets_cpu_s 1.0
goal "exec to first frame / fair floor" start_tool_drawn_ms start_fair_drawn_ms 1.2
goal "peak RSS / fair floor" start_tool_rss_mib start_fair_rss_mib 1.1
goal "CPU of one corvanta-cli read / its QSerialPort floor" read_corvanta_cli_cpu_ms read_read_floor_cpu_ms 1.3
goal "wall time of one corvanta-cli read / mbpoll's" read_corvanta_cli_wall_ms read_mbpoll_wall_ms 1.0
if [ "$status" -ne 0 ]; then
    echo "(a run was incomplete: see the messages above)" >&2
fi
exit "$status"
