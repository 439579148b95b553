#include "monitor/Pcapng.h"

#include <cstdio>

#include "monitor/BusMonitor.h"

namespace corvanta::monitor {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 1;
constexpr std::uint32_t kEnhancedPacket = 6;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
// Raw IPv4 and IPv6, no link header.
constexpr std::uint16_t kLinkTypeRaw = 101;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionComment = 1;
constexpr std::uint16_t kOptionInterfaceName = 2;
constexpr std::uint16_t kOptionPacketFlags = 2;
constexpr std::uint32_t kFlagInbound = 1;
constexpr std::uint32_t kFlagOutbound = 2;
constexpr std::uint16_t kModbusTcpPort = 502;
// The host's side of the made-up connection: one port per interface.
constexpr std::uint16_t kHostPortBase = 50200;
constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kTcpHeader = 20;

// Blocks in the host's byte order, which the byte-order magic states; here little-endian.
void Le16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void Le32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    Le16(out, value & 0xFFFF);
    Le16(out, value >> 16);
}
// Packets in network byte order.
void Be16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
void Be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    Be16(out, value >> 16);
    Be16(out, value & 0xFFFF);
}
void Pad(std::vector<std::uint8_t>& out)
{
    while (out.size() % 4 != 0) {
        out.push_back(0);
    }
}
void Option(std::vector<std::uint8_t>& out, std::uint16_t code, std::span<const std::uint8_t> value)
{
    Le16(out, code);
    Le16(out, static_cast<std::uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    Pad(out);
}
std::span<const std::uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Type, total length, body, total length again.
std::vector<std::uint8_t> Block(std::uint32_t type, std::vector<std::uint8_t> body)
{
    Pad(body);
    const auto total = static_cast<std::uint32_t>(body.size() + 12);
    std::vector<std::uint8_t> block;
    Le32(block, type);
    Le32(block, total);
    block.insert(block.end(), body.begin(), body.end());
    Le32(block, total);
    return block;
}

// The ones' complement sum of 16-bit words, for the IPv4 and TCP checksums.
std::uint32_t Sum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0)
{
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8) + (i + 1 < bytes.size() ? bytes[i + 1] : 0);
    }
    return sum;
}
std::uint16_t Fold(std::uint32_t sum)
{
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

PcapngWriter::PcapngWriter(Sink sink, std::chrono::microseconds epoch) : sink_(std::move(sink)), epoch_(epoch)
{
    std::vector<std::uint8_t> body;
    Le32(body, kByteOrderMagic);
    Le16(body, 1);  // version 1.0
    Le16(body, 0);
    // Section length not known: the file is written as the frames come.
    Le32(body, 0xFFFFFFFF);
    Le32(body, 0xFFFFFFFF);
    Put(Block(kSectionHeader, std::move(body)));
}

std::uint32_t PcapngWriter::AddInterface(const std::string& name)
{
    std::vector<std::uint8_t> body;
    Le16(body, kLinkTypeRaw);
    Le16(body, 0);
    Le32(body, 0);  // no snap length
    Option(body, kOptionInterfaceName, Bytes(name));
    Option(body, kOptionEnd, {});
    Put(Block(kInterfaceDescription, std::move(body)));
    toUnitSeq_.push_back(1);
    fromUnitSeq_.push_back(1);
    return interfaces_++;
}

bool PcapngWriter::Write(const Packet& packet)
{
    const std::span<const std::uint8_t> frame = packet.frame;
    // The address as the unit id and the PDU; the CRC stays in the comment.
    const std::size_t pduSize = frame.size() >= 4 ? frame.size() - 3 : frame.size() > 1 ? frame.size() - 1 : 0;
    std::vector<std::uint8_t> adu;
    Be16(adu, packet.transaction);
    Be16(adu, 0);  // the Modbus protocol
    Be16(adu, static_cast<std::uint32_t>(1 + pduSize));
    adu.push_back(frame.empty() ? 0 : frame[0]);
    adu.insert(adu.end(), frame.begin() + (frame.empty() ? 0 : 1), frame.begin() + (frame.empty() ? 0 : 1) +
                                                                       static_cast<std::ptrdiff_t>(pduSize));

    const std::uint8_t host[4] = {127, 0, 0, 1};
    const std::uint8_t unit[4] = {127, 0, 0, 2};
    const std::uint8_t* source = packet.toUnit ? host : unit;
    const std::uint8_t* destination = packet.toUnit ? unit : host;
    const auto hostPort = static_cast<std::uint16_t>(kHostPortBase + packet.interface);
    std::uint32_t& seq = packet.toUnit ? toUnitSeq_[packet.interface] : fromUnitSeq_[packet.interface];
    const std::uint32_t ack = packet.toUnit ? fromUnitSeq_[packet.interface] : toUnitSeq_[packet.interface];

    std::vector<std::uint8_t> tcp;
    Be16(tcp, packet.toUnit ? hostPort : kModbusTcpPort);
    Be16(tcp, packet.toUnit ? kModbusTcpPort : hostPort);
    Be32(tcp, seq);
    Be32(tcp, ack);
    tcp.push_back(static_cast<std::uint8_t>((kTcpHeader / 4) << 4));
    tcp.push_back(0x18);  // PSH, ACK
    Be16(tcp, 65535);
    Be16(tcp, 0);  // checksum, below
    Be16(tcp, 0);
    tcp.insert(tcp.end(), adu.begin(), adu.end());
    seq += static_cast<std::uint32_t>(adu.size());
    std::vector<std::uint8_t> pseudo(source, source + 4);
    pseudo.insert(pseudo.end(), destination, destination + 4);
    Be16(pseudo, 6);
    Be16(pseudo, static_cast<std::uint32_t>(tcp.size()));
    const std::uint16_t tcpSum = Fold(Sum(tcp, Sum(pseudo)));
    tcp[16] = static_cast<std::uint8_t>(tcpSum >> 8);
    tcp[17] = static_cast<std::uint8_t>(tcpSum);

    std::vector<std::uint8_t> ip;
    ip.push_back(0x45);
    ip.push_back(0);
    Be16(ip, static_cast<std::uint32_t>(kIpHeader + tcp.size()));
    Be16(ip, 0);
    Be16(ip, 0x4000);  // don't fragment
    ip.push_back(64);
    ip.push_back(6);  // TCP
    Be16(ip, 0);
    ip.insert(ip.end(), source, source + 4);
    ip.insert(ip.end(), destination, destination + 4);
    const std::uint16_t ipSum = Fold(Sum(ip));
    ip[10] = static_cast<std::uint8_t>(ipSum >> 8);
    ip[11] = static_cast<std::uint8_t>(ipSum);
    ip.insert(ip.end(), tcp.begin(), tcp.end());

    const auto stamp = static_cast<std::uint64_t>((epoch_ + packet.time).count());
    std::vector<std::uint8_t> body;
    Le32(body, packet.interface);
    Le32(body, static_cast<std::uint32_t>(stamp >> 32));
    Le32(body, static_cast<std::uint32_t>(stamp & 0xFFFFFFFF));
    Le32(body, static_cast<std::uint32_t>(ip.size()));
    Le32(body, static_cast<std::uint32_t>(ip.size()));
    body.insert(body.end(), ip.begin(), ip.end());
    Pad(body);
    std::vector<std::uint8_t> flags;
    Le32(flags, packet.outbound ? kFlagOutbound : kFlagInbound);
    Option(body, kOptionPacketFlags, flags);
    if (!packet.comment.empty()) {
        Option(body, kOptionComment, Bytes(packet.comment));
    }
    Option(body, kOptionEnd, {});
    return Put(Block(kEnhancedPacket, std::move(body)));
}

bool PcapngWriter::Put(std::vector<std::uint8_t> block)
{
    if (!failed_ && !sink_(block)) {
        failed_ = true;
    }
    return !failed_;
}

std::string CaptureComment(std::span<const std::uint8_t> frame, bool crcOk, std::optional<std::chrono::microseconds> gap)
{
    std::string comment = "RTU " + HexText(frame);
    if (frame.size() >= 2) {
        comment += "; CRC " + HexText(frame.last(2)) + (crcOk ? " good" : " bad");
    }
    if (gap) {
        char silence[48];
        std::snprintf(silence, sizeof silence, "; %.3f ms of silence before it",
                      static_cast<double>(gap->count()) / 1000.0);
        comment += silence;
    }
    return comment;
}

}  // namespace corvanta::monitor
