#pragma once
// The tool's four requests as RTU frames for one device address, and the
// register map's PDUs read out of the RTU frames that answer them.

#include <array>
#include <cstdint>
#include <span>

#include "device/Parameters.h"
#include "protocol/Frame.h"

namespace corvanta {

// The read requests never change; the save and preset frames get their data
// and CRC from EncodeSaveFrame and EncodePresetFrame and hold the latest
// request's bytes.
struct RequestFrames {
    explicit RequestFrames(std::uint8_t address = 0);

    std::array<std::uint8_t, kReadRequestSize> ReadPositionRequest;
    std::array<std::uint8_t, kReadRequestSize> ReadConfigRequest;
    std::array<std::uint8_t, WriteRequestSize(kSaveBlock)> WriteConfigFrame;
    std::array<std::uint8_t, WriteRequestSize(kPresetBlock)> PresetFrame;
};

// Fills the register values and the CRC of WriteConfigFrame from source (see
// EncodeSavePdu); the frame is left as it was when a value is missing or bad,
// which is returned.
const Parameter* EncodeSaveFrame(std::span<std::uint8_t, WriteRequestSize(kSaveBlock)> frame, const ValueSource& source);
// The same for PresetFrame (see EncodePresetPdu).
const Parameter* EncodePresetFrame(std::span<std::uint8_t, WriteRequestSize(kPresetBlock)> frame, const ValueSource& source);

// Decodes the PDU of an accepted frame (see DecodeAnswerPdu).
ResponseKind DecodeAnswer(std::span<const std::uint8_t> frame, const ValueSink& sink);
// The function byte with its top bit set: the device refused a request.
bool IsExceptionAnswer(std::span<const std::uint8_t> frame);

}  // namespace corvanta
