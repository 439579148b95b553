#include "tools/cli/CaptureFile.h"

#include <cerrno>
#include <cstring>

#include "monitor/BusMonitor.h"
#include "protocol/Mbap.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace corvanta::cli {

std::shared_ptr<CaptureFile> CaptureFile::Open(const std::string& path, std::optional<Failure>& failure)
{
    if (path == "-") {
#if defined(_WIN32)
        _setmode(_fileno(stdout), _O_BINARY);
#endif
        return std::shared_ptr<CaptureFile>(new CaptureFile(stdout, path, true));
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        failure = Failure{ExitCode::InvalidInput, "the capture " + path + " cannot be opened: " + std::strerror(errno)};
        return nullptr;
    }
    return std::shared_ptr<CaptureFile>(new CaptureFile(file, path, false));
}

namespace {

std::chrono::microseconds WallClock()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
}

}  // namespace

// The section header goes out at once: a run that opens no port leaves an
// empty capture, not an empty file.
CaptureFile::CaptureFile(std::FILE* file, std::string path, bool toStandardOutput)
    : file_(file),
      path_(std::move(path)),
      toStandardOutput_(toStandardOutput),
      writer_(
          [this](std::span<const std::uint8_t> block) {
              if (std::fwrite(block.data(), 1, block.size(), file_) != block.size() || std::fflush(file_) != 0) {
                  error_ = errno;
                  return false;
              }
              return true;
          },
          WallClock())
{
}

CaptureFile::~CaptureFile()
{
    if (!toStandardOutput_) {
        std::fclose(file_);
    }
}

std::uint32_t CaptureFile::AddPort(const std::string& port, std::chrono::microseconds now)
{
    // The frames' times are on the line's clock.
    if (!epochSet_) {
        writer_.SetEpoch(WallClock() - now);
        epochSet_ = true;
    }
    transactions_.push_back(0);
    return writer_.AddInterface(port);
}

void CaptureFile::Add(std::uint32_t port, std::chrono::microseconds time, bool toUnit, bool outbound,
                      std::span<const std::uint8_t> frame, bool crcOk, std::optional<std::chrono::microseconds> gap)
{
    // An answer carries the transaction of the request before it.
    std::uint16_t& transaction = transactions_[port];
    if (toUnit) {
        ++transaction;
    }
    writer_.Write({port, time, toUnit, outbound, frame, transaction, monitor::CaptureComment(frame, crcOk, gap)});
}

void CaptureFile::AddAdu(std::uint32_t port, std::chrono::microseconds time, bool toUnit,
                         std::span<const std::uint8_t> adu)
{
    if (adu.size() < kMbapHeaderSize) {
        return;
    }
    // The writer takes a frame as RTU lays it out: the unit id, the PDU and
    // two bytes in the CRC's place, which it leaves out.
    std::vector<std::uint8_t> frame{MbapUnit(adu)};
    const std::span<const std::uint8_t> pdu = MbapPdu(adu);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    frame.resize(frame.size() + 2);
    writer_.Write({port, time, toUnit, toUnit, frame, MbapTransaction(adu), "Modbus TCP " + monitor::HexText(adu)});
}

std::optional<Failure> CaptureFile::WriteFailure() const
{
    if (!writer_.Failed()) {
        return std::nullopt;
    }
    return Failure{ExitCode::Output, "the capture " + path_ + " could not be written" +
                                         (error_ != 0 ? std::string(": ") + std::strerror(error_) : std::string())};
}

}  // namespace corvanta::cli
