#pragma once
// Reference frames of the encoder's protocol, shared by the tests.

#include <string>
#include <string_view>

#include "tests/support/Fakes.h"

namespace corvanta::testing {

inline const Bytes kReadConfig = HexBytes("00 03 00 00 00 15 85 D4");
inline const Bytes kReadPosition = HexBytes("00 03 00 15 00 02 D4 1E");

// Registers 0 to 20: address 1, 115200 baud, no parity, active, multi-turn,
// reciprocating, clockwise, 3600 per turn, 12 bit, 3276 and 0 mA limits,
// 4096, 4096, 4096 and 0, preset value 100000.
inline const Bytes kConfigAnswer = HexBytes(
    "00 03 2A 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10 00 00 00"
    " 10 00 00 00 00 00 00 01 86 A0 A6 21");
inline const Bytes kPositionAnswer = HexBytes("00 03 04 00 01 E2 40 F2 63");  // 123456

// The save of the configuration above, and the preset of 100000, as ToHex shows them.
inline const std::string kSaveExample =
    "00 10 00 00 00 13 26 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10"
    " 00 00 00 10 00 00 00 00 00 97 CB";
inline const std::string kPresetExample = "00 10 00 13 00 02 04 00 01 86 A0 85 92";
inline const Bytes kSaveAck = HexBytes("00 10 00 00 00 13 80 15");

// Closes a frame written without its CRC.
Bytes WithCrc(Bytes frame);
Bytes WithCrc(std::string_view hex);

}  // namespace corvanta::testing
