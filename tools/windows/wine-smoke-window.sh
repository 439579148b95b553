# Sourced by wine-smoke.sh: corvanta.exe under Xvfb. Its first frame is
# taken and its captions looked for; then 打开串口 is clicked and the
# simulator's log must show the configuration read answered.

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
eval "$(xdotool getwindowgeometry --shell "$window")"
echo "wine-smoke: window $WIDTH x $HEIGHT at $X,$Y"
((WIDTH > 400 && HEIGHT > 300)) || fail "the window is ${WIDTH}x$HEIGHT"

# The captions are dark text on the window's light face: once painted, the
# window holds a small share of dark pixels, which an unpainted (black) or
# empty frame lacks. The first paint follows the mapping, later on a busy
# machine.
dark_share() {
    convert "$1" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage -colorspace Gray -threshold 40% -negate \
        -format '%[fx:mean]' info:
}
painted=""
for _ in $(seq 40); do
    sleep 0.5
    import -window root "$out/first-frame.png"
    dark="$(dark_share "$out/first-frame.png")"
    if awk -v d="$dark" 'BEGIN { exit !(d > 0.01 && d < 0.5) }'; then
        painted=1
        break
    fi
done
echo "wine-smoke: dark share of the first frame: $dark"
[[ -n "$painted" ]] || fail "the first frame holds no captions within 20 s (dark share $dark)"
# A moment more, so that every caption of the frame is drawn.
sleep 1
import -window root "$out/first-frame.png"

# The bold captions as heavy as on Linux: the left column of captions
# (通讯地址 to 旋转方向) against the same client area of the Linux window's
# screenshot in the tree. Wine's own synthetic bold reaches about 0.83.
caption_ink() {
    convert "$1" -crop "160x400+$2+$3" +repage -colorspace Gray -threshold 50% -negate -format '%[fx:mean]' info:
}
linux_ink="$(caption_ink "$ROOT/ui/share/screenshots/corvanta-demo.png" 230 80)"
wine_ink="$(caption_ink "$out/first-frame.png" $((X + 230)) $((Y + 80)))"
echo "wine-smoke: caption ink $wine_ink, on Linux $linux_ink"
awk -v w="$wine_ink" -v l="$linux_ink" 'BEGIN { exit !(w >= 0.92 * l) }' ||
    fail "the bold captions are lighter than on Linux ($wine_ink against $linux_ink)"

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
