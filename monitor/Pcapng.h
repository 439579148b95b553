#pragma once
// Captures of RTU lines in pcapng, as Wireshark and tshark read them with no
// preference set: each RTU frame travels as a Modbus/TCP ADU (unit id = the
// RTU address, then the PDU) in a made-up IPv4/TCP packet, requests to port
// 502 and answers from it, so the Modbus/TCP dissector decodes function,
// unit id and registers and pairs each answer with its request by the
// transaction id. Wireshark's RTU dissector would drop every frame at
// address 0, the encoder's own. What the wrapping cannot hold (the CRC and
// whether it was good, the silence before the frame, the frame's own bytes)
// goes with each packet as its comment. Pure: bytes out to a sink.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvanta::monitor {

class PcapngWriter {
public:
    // Takes each block whole; false once the bytes cannot be written.
    using Sink = std::function<bool(std::span<const std::uint8_t>)>;
    // epoch: the wall-clock time, in microseconds since 1970, of time 0 of the frames.
    PcapngWriter(Sink sink, std::chrono::microseconds epoch);

    // From now on time 0 of the frames is at epoch.
    void SetEpoch(std::chrono::microseconds epoch) { epoch_ = epoch; }
    // A port: an interface of its own. Its number, for Write.
    std::uint32_t AddInterface(const std::string& name);

    struct Packet {
        std::uint32_t interface = 0;
        std::chrono::microseconds time{0};
        bool toUnit = true;      // a request (to port 502); else an answer (from it)
        bool outbound = true;    // sent by this host; else received
        std::span<const std::uint8_t> frame;  // the whole RTU frame, CRC included
        // The transaction id: a request's own, an answer its request's.
        std::uint16_t transaction = 0;
        std::string comment;
    };
    bool Write(const Packet& packet);
    bool Failed() const { return failed_; }

private:
    bool Put(std::vector<std::uint8_t> block);

    Sink sink_;
    std::chrono::microseconds epoch_;
    std::uint32_t interfaces_ = 0;
    // Per interface: the next sequence number each way.
    std::vector<std::uint32_t> toUnitSeq_;
    std::vector<std::uint32_t> fromUnitSeq_;
    bool failed_ = false;
};

// The comment of a frame: its RTU bytes, the CRC and whether it was good,
// and the silence before it when known.
std::string CaptureComment(std::span<const std::uint8_t> frame, bool crcOk, std::optional<std::chrono::microseconds> gap);

}  // namespace corvanta::monitor
