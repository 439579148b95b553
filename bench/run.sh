#!/usr/bin/env bash
# Installs what the benchmarks need, builds them (Release, build-bench) and
# runs them all in one go under one Xvfb, then prints the table. Takes about
# four minutes, most of it the two 60 s polling runs. Not a test: nothing
# here passes or fails on a figure.
#
#   bash bench/run.sh
set -euo pipefail
CORVANTA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$CORVANTA_ROOT/tools/deps.sh"
# mbpoll and CuteCom are the yardsticks; libx11-dev for the start-up watcher.
corvanta_install_deps mbpoll cutecom libx11-dev

build="$CORVANTA_ROOT/build-bench"
corvanta_configure "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(nproc)" --target \
    corvanta corvanta-bench-poll corvanta-bench-window bare-window corvanta-bench-processes

scratch="$(mktemp -d /tmp/corvanta-bench-run.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
export XDG_RUNTIME_DIR="$scratch/run"
unset QT_QPA_PLATFORM  # the windows go on the Xvfb below, through xcb
log="$scratch/output"

# One X server for everything, so every window is drawn the same way.
set +e
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash -c '
    set -u
    status=0
    echo "== answer to screen, poll cadence, open to loaded (one process) =="
    "$1/bench/corvanta-bench-poll" || status=1
    echo
    echo "== cost of polling, start-up (separate processes) =="
    "$1/bench/corvanta-bench-processes" --tool "$1/ui/corvanta" --window "$1/bench/corvanta-bench-window" \
        --bare "$1/bench/bare-window" --seconds 60 --starts 10 || status=1
    exit $status
' bench "$build" 2>&1 | tee "$log" | grep -v '^@ '
status=${PIPESTATUS[0]}
set -e

declare -A f
while read -r _ key value; do
    f[$key]=$value
done < <(grep '^@ ' "$log")
v() { printf '%.*f' "$2" "${f[$1]:-nan}"; }
ratio() { awk -v a="${f[$1]:-nan}" -v b="${f[$2]:-nan}" 'BEGIN { if (b + 0 > 0) printf "%.2fx", a / b; else printf "n/a" }'; }

echo
echo "== corvanta benchmarks ($(date -u +%Y-%m-%d), $(nproc) CPUs, Qt $(qtpaths6 --qt-version 2>/dev/null || echo '?')) =="
printf '%-48s %-24s %-30s %s\n' "figure" "corvanta" "beside" "ratio"
printf '%-48s %-24s\n' "1 answer -> Text10, above the 50 ms gap, median" "$(v latency_median_ms 2) ms"
printf '%-48s %-24s\n' "  99th percentile ($(v latency_answers 0) answers)" "$(v latency_p99_ms 2) ms"
printf '%-48s %-24s\n' "  to Text10 repainted, median / p99" "$(v paint_median_ms 2) / $(v paint_p99_ms 2) ms"
printf '%-48s %-24s\n' "2 poll interval, mean ($(v cadence_requests 0) requests)" "$(v cadence_mean_ms 3) ms"
printf '%-48s %-24s\n' "  |interval - 200 ms|, mean / p99" "$(v cadence_dev_mean_ms 2) / $(v cadence_dev_p99_ms 2) ms"
printf '%-48s %-24s %-30s %s\n' "3 CPU user+sys, $(v cost_seconds 0) s of polling" "$(v cost_tool_cpu_s 3) s" \
    "mbpoll $(v cost_mbpoll_cpu_s 3) s" "$(ratio cost_tool_cpu_s cost_mbpoll_cpu_s)"
printf '%-48s %-24s\n' "  of it after the click" "$(v cost_tool_poll_cpu_s 3) s"
printf '%-48s %-24s %-30s %s\n' "  peak RSS" "$(v cost_tool_rss_mib 1) MiB" "mbpoll $(v cost_mbpoll_rss_mib 1) MiB" \
    "$(ratio cost_tool_rss_mib cost_mbpoll_rss_mib)"
printf '%-48s %-24s %-30s\n' "  requests answered" "$(v cost_tool_requests 0)" "mbpoll $(v cost_mbpoll_requests 0)"
printf '%-48s %-24s %-30s\n' "4 click -> 16 fields filled, median ($(v open_count 0))" "$(v open_median_ms 1) ms" \
    "min $(v open_min_ms 1), max $(v open_max_ms 1) ms"
printf '%-48s %-24s %-30s %s\n' "5 exec -> window mapped, median ($(v start_count 0) starts)" "$(v start_tool_ms 1) ms" \
    "bare-window $(v start_bare_ms 1) ms" "$(ratio start_tool_ms start_bare_ms)"
printf '%-48s %-24s %-30s %s\n' "" "" "CuteCom $(v start_cutecom_ms 1) ms" "$(ratio start_tool_ms start_cutecom_ms)"
printf '%-48s %-24s %-30s %s\n' "  peak RSS, median" "$(v start_tool_rss_mib 1) MiB" \
    "bare-window $(v start_bare_rss_mib 1) MiB" "$(ratio start_tool_rss_mib start_bare_rss_mib)"
printf '%-48s %-24s %-30s %s\n' "" "" "CuteCom $(v start_cutecom_rss_mib 1) MiB" \
    "$(ratio start_tool_rss_mib start_cutecom_rss_mib)"
if [ "$status" -ne 0 ]; then
    echo "(a run was incomplete: see the messages above)" >&2
fi
exit "$status"
