#!/usr/bin/env bash
# Writes the seed inputs of the receive-path fuzzer into corpus/, in the input
# format described at the top of ReceivePathFuzzer.cpp. Run it after changing
# a seed; the files it writes are kept in the repository.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus"
mkdir -p "$out"

# seed NAME HEX...: the hex bytes (blanks ignored) become corpus/NAME.
seed() {
    local name="$1"; shift
    local hex escaped=""
    hex="$(echo "$*" | tr -d ' \n')"
    local i
    for ((i = 0; i < ${#hex}; i += 2)); do
        escaped+="\\x${hex:i:2}"
    done
    printf '%b' "$escaped" >"$out/$name"
}

# Start states (byte 0).
CLOSED=00 LOADING=01 POLLING=02 READ=03 SAVE=04 PRESET=05
# Events.
bytes() { printf '00 %02X %s ' "$(($(echo "$*" | tr -d ' ' | wc -c) / 2))" "$*"; }
frame() { printf '01 %02X %s ' "$(($(echo "$*" | tr -d ' ' | wc -c) / 2))" "$*"; }
pause() { printf '02 %02X %02X ' "$(($1 % 256))" "$(($1 / 256))"; }
click() { printf '03 %02X ' "$(($1 - 1))"; }  # click N: CommandN
type_text() {                                  # type_text FIELD TEXT; fields 0..9 Text1..10, 10..17 Combo1..8
    local hex
    hex="$(printf '%s' "$2" | od -An -tx1 | tr -d ' \n')"
    printf '04 %02X %02X %s ' "$1" "$((${#hex} / 2))" "$hex"
}
pick() { printf '05 %02X %02X ' "$1" "$2"; }   # pick LIST ITEM; lists 0..7 Combo1..8
ok() { printf '06 '; }
port() { printf '07 %02X ' "$1"; }             # 1: adapter pulled out, 2: closing fails (toggle), 4: writes fail

# Answers from the encoder's documentation.
POSITION_123456="00 03 04 00 01 E2 40 F2 63"
POSITION_1234="00 03 04 00 00 12 34 E7 84"
CONFIG_DATA="00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10 00 00 00 10 00 00 00 00 00 00 01 86 A0"
CONFIG="00 03 2A $CONFIG_DATA A6 21"
SAVE_ACK="00 10 00 00 00 13 80 15"
PRESET_ACK="00 10 00 13 00 02 B1 DC"
# Register 8 (the DAC list) at 2: the answer fails at Combo7.
CONFIG_DAC_2="00 03 2A 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 02 0C CC 00 00 00 00 10 00 00 00 10 00 00 00 10 00 00 00 00 00 00 01 86 A0"
# Register 1 (the baud list) at 6: the answer fails at the first field.
CONFIG_BAUD_6="00 03 2A 00 01 00 06 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10 00 00 00 10 00 00 00 00 00 00 01 86 A0"

garbage() {
    local i
    for ((i = 0; i < $1; ++i)); do printf '%02X ' "$(((i * 37 + 11) % 256))"; done
}

seed position-answer "$POLLING $(bytes "$POSITION_123456") $(pause 50)"
seed position-answer-2 "$POLLING $(bytes "$POSITION_1234") $(pause 60) $(pause 200)"
seed config-answer-loading "$LOADING $(pause 200) $(bytes "$CONFIG") $(pause 50) $(pause 200)"
seed config-answer-polling "$READ $(pause 200) $(bytes "$CONFIG") $(pause 50)"
seed config-answer-address-5 "$LOADING $(frame "05 03 2A $CONFIG_DATA") $(pause 50)"
seed config-answer-dac-out-of-range "$LOADING $(frame "$CONFIG_DAC_2") $(pause 50)"
seed config-answer-baud-out-of-range "$POLLING $(frame "$CONFIG_BAUD_6") $(pause 50)"
seed config-answer-short "$LOADING $(frame "00 03 2A 00 01") $(pause 50)"
seed save-acknowledgement "$SAVE $(pause 200) $(bytes "$SAVE_ACK") $(pause 50)"
seed preset-acknowledgement "$PRESET $(pause 200) $(bytes "$PRESET_ACK") $(pause 50)"
seed exception-answers "$POLLING $(frame "00 83 04") $(pause 50) $(frame "00 90 04") $(pause 50) $(frame "00 03 02 00 00") $(pause 50)"
seed exception-while-loading "$LOADING $(frame "00 83 02") $(pause 50) $(frame "00 90 01") $(pause 50)"
seed position-out-of-range "$LOADING $(frame "00 03 04 80 00 00 00") $(pause 50) $(frame "00 03 04 FF FF FF FF") $(pause 50)"
seed answer-split-by-60ms "$POLLING $(bytes "00 03 04 00") $(pause 60) $(bytes "01 E2 40 F2 63") $(pause 50) $(bytes "$POSITION_123456") $(pause 50)"
seed answer-in-three-notifications "$POLLING $(bytes "00 03 04") $(pause 2) $(bytes "00 01 E2") $(pause 2) $(bytes "40 F2 63") $(pause 49) $(pause 1)"
seed two-answers-within-50ms "$POLLING $(bytes "$POSITION_123456") $(pause 10) $(bytes "$POSITION_1234") $(pause 50)"
seed short-frames "$POLLING $(bytes "00 03 04 00") $(pause 50) $(frame "00 10 00") $(pause 50)"
seed long-then-short "$POLLING $(bytes "$CONFIG") $(pause 50) $(bytes "$POSITION_123456") $(pause 50)"
seed garbage-burst "$POLLING $(bytes "$(garbage 200)") $(pause 50) $(bytes "$POSITION_123456") $(pause 50)"
seed overflow-then-answer "$LOADING $(bytes "$(garbage 80)") $(bytes "$CONFIG") $(pause 50) $(bytes "$CONFIG") $(pause 50)"
seed silent-device "$LOADING $(for _ in $(seq 17); do pause 300; done) $(ok) $(pause 300)"
seed answer-while-timeout-box-open "$LOADING $(for _ in $(seq 17); do pause 300; done) $(bytes "$CONFIG") $(pause 50) $(ok) $(pause 200)"
seed line-dropped-while-loading "$LOADING $(pause 200) $(port 1) $(ok) $(click 1) $(bytes "$CONFIG") $(pause 50)"
seed line-dropped-while-polling "$POLLING $(bytes "00 03 04 00 01") $(port 1) $(ok) $(pause 60)"
seed line-dropped-while-save-pending "$SAVE $(port 1) $(ok) $(pause 200) $(click 1) $(pause 200)"
seed line-dropped-while-box-open "$LOADING $(for _ in $(seq 17); do pause 300; done) $(port 1) $(ok) $(ok) $(pause 200)"
seed closing-fails "$POLLING $(port 2) $(click 1) $(ok) $(pause 200) $(port 3) $(ok) $(port 2) $(click 1)"
seed closing-while-collecting "$POLLING $(bytes "00 03 04 00 01") $(click 1) $(bytes "E2 40 F2 63") $(pause 50)"
seed typed-fields "$POLLING $(type_text 0 70000) $(click 3) $(type_text 0 ' +7.5 ') $(click 3) $(type_text 11 abc) $(click 3) $(pick 1 3) $(click 3) $(pause 200)"
seed typed-preset "$POLLING $(type_text 8 100000) $(click 4) $(pause 200) $(bytes "$PRESET_ACK") $(pause 50) $(type_text 8 -1) $(click 4) $(pause 200)"
seed typed-port "$CLOSED $(type_text 10 COM2) $(click 1) $(ok) $(type_text 10 ABC1) $(click 1) $(pause 200) $(click 1) $(pick 0 0) $(click 1)"
seed requests-replace-each-other "$POLLING $(click 3) $(click 4) $(click 2) $(pause 200) $(bytes "$CONFIG") $(pause 50)"
seed write-fails-on-the-tick "$SAVE $(port 4) $(pause 200) $(ok) $(click 1) $(pause 200)"
seed second-port "$CLOSED $(pick 0 1) $(click 1) $(bytes "$CONFIG") $(pause 50) $(click 1) $(type_text 10 COM3) $(click 1) $(ok) $(type_text 10 COM4) $(click 1) $(ok)"
