#!/usr/bin/env bash
# Runs a GUI program on a virtual X display, waits until its window is mapped
# and painted, and saves the whole screen as a PNG.
#
#   tools/screenshot.sh OUTPUT.png PROGRAM [ARGS...]
#
# Environment: SCREENSHOT_TITLE  window name to wait for (default: any top-level window)
#              SCREENSHOT_SIZE   screen size, WxH (default 1280x800)
#              SCREENSHOT_WAIT   seconds to wait for the window (default 20)
#              SCREENSHOT_SETTLE seconds between mapping and capture (default 1)
# Anything else in the environment (QT_SCALE_FACTOR, for instance) reaches the program.
set -euo pipefail

usage() {
    echo "usage: $0 OUTPUT.png PROGRAM [ARGS...]" >&2
    exit 2
}

if [[ "${1:-}" == "--on-display" ]]; then
    # Second stage, inside xvfb-run: DISPLAY and XAUTHORITY are set.
    shift
    out=$1
    shift
    title=${SCREENSHOT_TITLE:-}
    wait_s=${SCREENSHOT_WAIT:-20}
    settle=${SCREENSHOT_SETTLE:-1}

    "$@" &
    pid=$!
    stop_program() {
        if kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    }
    trap stop_program EXIT

    # The first viewable top-level window (a direct child of the root) that
    # matches; Qt also creates unmapped helper windows.
    find_window() {
        local id
        xwininfo -root -children 2>/dev/null | grep -E '^ +0x[0-9a-f]+ "' |
            { if [[ -n "$title" ]]; then grep -F "\"$title\""; else cat; fi; } |
            awk '{print $1}' | while read -r id; do
                if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then
                    echo "$id"
                    break
                fi
            done
    }

    deadline=$((SECONDS + wait_s))
    found=""
    while ((SECONDS < deadline)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "$0: the program exited before showing a window" >&2
            exit 1
        fi
        found=$(find_window || true)
        [[ -n "$found" ]] && break
        sleep 0.2
    done
    if [[ -z "$found" ]]; then
        echo "$0: no window${title:+ named \"$title\"} within ${wait_s}s" >&2
        exit 1
    fi
    # The first paint follows the mapping.
    sleep "$settle"
    import -window root "$out"
    echo "$out"
    exit 0
fi

(($# >= 2)) || usage
out=$1
shift
case "$out" in
    *.png) ;;
    *) usage ;;
esac
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
size=${SCREENSHOT_SIZE:-1280x800}

exec xvfb-run --auto-servernum --server-args="-screen 0 ${size}x24 -nolisten tcp" \
    "$0" --on-display "$out" "$@"
