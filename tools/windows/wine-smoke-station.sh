# Sourced by wine-smoke.sh after the operator window: corvanta-station.exe
# under Xvfb, started as a station PC starts it, commissions the simulated
# unit on COM1 from a plan that differs from it in one value; its row must
# reach the record, and closing the window must end the program.

# A fresh unit on COM1; remapping the ports ends the operator window too.
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
station_log="$out/encoder-sim-station.log"
start_sim "$station_log" --speed 1000
map_ports "$pty"
plan="$out/station-plan.json"
cli --port COM1 read --json | tr -d '\r' | sed 's/"cycle_value": 4096/"cycle_value": 1024/' >"$plan"
grep -q '"cycle_value": 1024' "$plan" || fail "the station's plan does not set cycle_value 1024"
station_record="$out/station-record.csv"
"$wine" "$app/corvanta-station.exe" --plan "Z:${plan//\//\\}" --record "Z:${station_record//\//\\}" \
    --port COM1 --start >"$out/corvanta-station.log" 2>&1 &
station_pid=$!
pids+=("$station_pid")

for _ in $(seq 300); do
    kill -0 "$station_pid" 2>/dev/null || fail "corvanta-station.exe exited early (see $out/corvanta-station.log)"
    grep -q ',COM1,1,done,' "$station_record" 2>/dev/null && break
    sleep 0.1
done
grep -q ',COM1,1,done,' "$station_record" 2>/dev/null ||
    fail "no done row for COM1 in the station's record within 30 s: $(tr -d '\r' <"$station_record" 2>/dev/null)"
station_window="$(xdotool search --onlyvisible --name '^Corvanta (station|生产工位)$' 2>/dev/null | head -n1 || true)"
[[ -n "$station_window" ]] || fail "no Corvanta station window"
sleep 1
import -window root "$out/station.png"
echo "wine-smoke: corvanta-station commissioned COM1 from the plan: $(tr -d '\r' <"$station_record" | sed -n 2p)"

# Closing the window stops the line the normal way and ends the program.
xdotool windowactivate --sync "$station_window" key --clearmodifiers alt+F4 2>/dev/null ||
    xdotool windowfocus --sync "$station_window" key --clearmodifiers alt+F4
for _ in $(seq 100); do
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$station_pid" 2>/dev/null && fail "corvanta-station.exe is still running 10 s after its window was closed"
status=0
wait "$station_pid" || status=$?
[[ "$status" -eq 0 ]] || fail "corvanta-station.exe ended with $status after its window was closed"
# The port is free again, and the unit holds the plan's value.
cli --port COM1 read --json | tr -d '\r' | grep -q '"cycle_value": 1024' ||
    fail "cycle_value is not 1024 after the station's run"
echo "wine-smoke: corvanta-station ended with its window and released COM1"
