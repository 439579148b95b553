# Sourced by wine-smoke.sh: corvanta-cli.exe's commands through COM1.

got="$(cli ports | tr -d '\r')"
printf '%s\n' "$got"
[[ "$got" == $'COM1\tCOM1' ]] || fail "ports listed '$got', not COM1 alone"

json="$(cli --port COM1 read --json | tr -d '\r')" || fail "read --json"
grep -q '"cycle_value": 4096' <<<"$json" || fail "read --json lacks cycle_value 4096: $json"
# UTF-8 from end to end: the list items are Chinese.
grep -q '"item": "往复"' <<<"$json" || fail "read --json lacks the item 往复: $json"
echo "wine-smoke: read --json: cycle_value 4096, cycle_mode 往复"

cli --port '\\.\COM1' save cycle_value=2048 | tr -d '\r' || fail "save cycle_value=2048 through \\\\.\\COM1"
grep -q '^request 00 10 ' "$sim_log" || fail "save sent no write (function 16)"
cli --port COM1 read --json | tr -d '\r' | grep -q '"cycle_value": 2048' || fail "cycle_value is not 2048 after save"
echo "wine-smoke: save cycle_value=2048 written and read back"

# listen opens COM1 with RTS off through the Win32 layer and sends nothing:
# the simulator logs no request while it runs.
requests_before="$(grep -c '^request ' "$sim_log" || true)"
listen_err="$(cli --port COM1 listen --seconds 1 2>&1 >/dev/null | tr -d '\r')" || fail "listen --seconds 1: $listen_err"
grep -q '^frames: 0, requests: 0' <<<"$listen_err" || fail "listen's summary: $listen_err"
[[ "$(grep -c '^request ' "$sim_log" || true)" == "$requests_before" ]] || fail "listen sent a request"
echo "wine-smoke: listen opened COM1, sent nothing and summed up: ${listen_err##*$'\n'}"

# A capture of a read, as tshark reads it back when it is there.
cli --port COM1 read --pcap "Z:${out//\//\\}\\read.pcapng" >/dev/null || fail "read --pcap"
if command -v tshark >/dev/null; then
    functions="$(tshark -r "$out/read.pcapng" -T fields -e modbus.func_code 2>/dev/null | tr '\n' ' ')"
    [[ "$functions" == "3 3 3 3 " ]] || fail "tshark read the capture of read as '$functions'"
    echo "wine-smoke: read --pcap: tshark decodes function 3 four times"
fi

watch_out="$(cli --port COM1 watch --count 5 | tr -d '\r')" || fail "watch --count 5"
printf '%s\n' "$watch_out"
[[ "$(wc -l <<<"$watch_out")" -eq 5 ]] || fail "watch --count 5 printed $(wc -l <<<"$watch_out") lines"
# The simulator turns at 1000 counts/s: every answer is further on.
awk 'NR > 1 && $2 <= last { exit 1 } { last = $2 }' <<<"$watch_out" || fail "watch: the position did not advance"

# A tcp:// port through Qt Network in the ZIP: nothing listens on port 1.
status=0
err="$(cli --port tcp://127.0.0.1:1 read 2>&1 >/dev/null | tr -d '\r')" || status=$?
[[ "$status" -eq 3 && "$err" == *"connection refused"* ]] ||
    fail "a refused tcp:// port ended with $status: $err"
echo "wine-smoke: tcp:// port: $err"

# Commissioning with a record: the unit, configured as the file says, is
# counted, a CSV row for it reaches the record (byte-order mark, CRLF), and
# Ctrl+C ends the run with its summary.
cli --port COM1 read --json | tr -d '\r' >"$out/batch.json"
record="$out/record.csv"
"$wine" "$app/corvanta-cli.exe" --port COM1 save "Z:${out//\//\\}\\batch.json" --each \
    --record "Z:${record//\//\\}" >"$out/each.out" 2>"$out/each.err" &
each_pid=$!
for _ in $(seq 100); do
    grep -q 'unplug unit 1' "$out/each.err" && break
    sleep 0.1
done
kill -INT "$each_pid"
status=0
wait "$each_pid" || status=$?
[[ "$status" -eq 0 ]] || fail "save --each ended with $status after Ctrl+C: $(tr -d '\r' <"$out/each.err")"
grep -q 'units done: 0, failed: 0, already configured: 1' "$out/each.out" ||
    fail "save --each summed up otherwise: $(tr -d '\r' <"$out/each.out")"
[[ "$(head -c 3 "$record" | od -An -tx1 | tr -d ' ')" == efbbbf ]] || fail "the record has no byte-order mark"
[[ "$(grep -c $'\r$' "$record")" -eq 2 ]] || fail "the record is not a header and one CRLF row"
grep -q '^[0-9T:.+-]*,COM1,1,already configured,' "$record" || fail "the record's row: $(sed -n 2p "$record")"
echo "wine-smoke: save --each --record: one unit, one row"

# Ctrl+C during an exchange, on a silent encoder: Wine turns SIGINT into
# the console's CTRL_C_EVENT, which ends the wait as SIGINT does on Linux.
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
silent_log="$out/encoder-sim-silent.log"
start_sim "$silent_log" --silent
map_ports "$pty"
"$wine" "$app/corvanta-cli.exe" --port COM1 read --timeout 10000 >"$out/read-interrupted.log" \
    2>"$out/read-interrupted.err" &
read_pid=$!
for _ in $(seq 100); do
    grep -q '^request ' "$silent_log" && break
    sleep 0.1
done
grep -q '^request ' "$silent_log" || fail "read sent no request to the silent encoder"
kill -INT "$read_pid"
status=0
wait "$read_pid" || status=$?
err="$(tr -d '\r' <"$out/read-interrupted.err")"
[[ "$status" -eq 130 ]] || fail "read ended with $status after Ctrl+C, not 130: $err"
[[ "$err" == "corvanta-cli: interrupted while waiting for the answer to the configuration read" ]] ||
    fail "read said '$err' after Ctrl+C"
echo "wine-smoke: Ctrl+C ends an exchange with 130: $err"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true

# A lost unit found by a scan is reached at its settings on the same port
# right after: a unit at 38400 odd, address 7, on COM2 (COM1 is no device).
# The scan ends with the line at 38400 odd, which Wine's pty then refuses to
# be set to again unless the layer sets it without parity first.
unit_log="$out/encoder-sim-unit.log"
start_sim "$unit_log" --baud 38400 --parity odd --address 7
map_ports "" "$pty"
json="$(cli scan --json --port COM2 | tr -d '\r')" || fail "scan --json --port COM2"
grep -q '"baud": 38400' <<<"$json" && grep -q '"parity": "odd"' <<<"$json" && grep -q '"address": 7' <<<"$json" ||
    fail "scan did not find the unit at 38400 odd, address 7: $json"
at=(--port COM2 --baud 38400 --parity odd --address 7)
status=0
err="$(cli "${at[@]}" read 2>&1 >/dev/null | tr -d '\r')" || status=$?
[[ "$status" -eq 0 ]] || fail "read at the scanned settings ended with $status: $err"
status=0
err="$(cli "${at[@]}" save cycle_value=8192 2>&1 >/dev/null | tr -d '\r')" || status=$?
[[ "$status" -eq 0 ]] || fail "save at the scanned settings ended with $status: $err"
cli "${at[@]}" read --json | tr -d '\r' | grep -q '"cycle_value": 8192' || fail "cycle_value is not 8192 after save"
echo "wine-smoke: scan found COM2 38400 odd address 7, then read and save there"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true

# The window's turn, on a simulator that answers.
start_sim "$sim_log" --speed 1000
map_ports "$pty"
