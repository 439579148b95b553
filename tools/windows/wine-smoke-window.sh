# Sourced by wine-smoke.sh: corvanta.exe under Xvfb. Its first frame is
# taken and its captions looked for; then 打开串口 is clicked and the
# simulator's log must show the configuration read answered.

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

"$wine" "$app/corvanta.exe" >"$out/corvanta.log" 2>&1 &
window_pid=$!
pids+=("$window_pid")

window=""
for _ in $(seq 300); do
    kill -0 "$window_pid" 2>/dev/null || fail "corvanta.exe exited before showing its window (see $out/corvanta.log)"
    window="$(xdotool search --onlyvisible --name '^Corvanta$' 2>/dev/null | head -n1 || true)"
    [[ -n "$window" ]] && break
    sleep 0.1
done
[[ -n "$window" ]] || fail "no Corvanta window within 30 s"
# The first paint follows the mapping.
sleep 2
import -window root "$out/first-frame.png"
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "wine-smoke: window $WIDTH x $HEIGHT at $X,$Y"
((WIDTH > 400 && HEIGHT > 300)) || fail "the window is ${WIDTH}x$HEIGHT"

# The captions are dark text on the window's light face: the window must
# hold a good share of dark pixels, which an empty or unpainted frame lacks.
dark="$(convert "$out/first-frame.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -colorspace Gray \
        -threshold 40% -negate -format '%[fx:mean]' info:)"
echo "wine-smoke: dark share of the first frame: $dark"
awk -v d="$dark" 'BEGIN { exit !(d > 0.01 && d < 0.5) }' || fail "the first frame holds no captions (dark share $dark)"

# 打开串口: the button at (56,144) to (185,201) of the client area.
xdotool mousemove --window "$window" 120 172 click 1
for _ in $(seq 100); do
    grep -q '^answer  00 03 2A' "$sim_log" && break
    sleep 0.1
done
sleep 1
import -window root "$out/opened.png"
grep -q '^request 00 03 00 00 00 15' "$sim_log" || fail "the window sent no configuration read (see $sim_log)"
grep -q '^answer  00 03 2A' "$sim_log" || fail "the configuration read was not answered (see $sim_log)"
echo "wine-smoke: the window opened COM1 and read the configuration"
