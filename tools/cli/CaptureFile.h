#pragma once
// --pcap FILE: every frame of the run, each port an interface of its own, in
// a pcapng file that tshark and Wireshark decode as Modbus (monitor/Pcapng.h
// says how). Written and flushed frame by frame, so the capture of a run
// that was killed reads up to its last frame. "-" is standard output.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "monitor/Pcapng.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

class CaptureFile {
public:
    // Replaces an existing file. Refused as a record file is (InvalidInput)
    // when it cannot be opened.
    static std::shared_ptr<CaptureFile> Open(const std::string& path, std::optional<Failure>& failure);
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // now: the line's clock, which frames' times are on.
    std::uint32_t AddPort(const std::string& port, std::chrono::microseconds now);
    // toUnit: a request; outbound: this program sent it.
    void Add(std::uint32_t port, std::chrono::microseconds time, bool toUnit, bool outbound,
             std::span<const std::uint8_t> frame, bool crcOk, std::optional<std::chrono::microseconds> gap);
    // A frame of a Modbus TCP gateway's connection: the ADU as it went, with
    // its own transaction id.
    void AddAdu(std::uint32_t port, std::chrono::microseconds time, bool toUnit, std::span<const std::uint8_t> adu);
    // A write failed: what the run ends with (the output could not be written).
    std::optional<Failure> WriteFailure() const;
    bool ToStandardOutput() const { return toStandardOutput_; }

private:
    CaptureFile(std::FILE* file, std::string path, bool toStandardOutput);

    std::FILE* file_;
    std::string path_;
    bool toStandardOutput_;
    int error_ = 0;
    monitor::PcapngWriter writer_;
    bool epochSet_ = false;
    // Per port: the transaction id of the request out.
    std::vector<std::uint16_t> transactions_;
};

}  // namespace corvanta::cli
