#pragma once
// The SerialPort operations on the Win32 communications API. Bytes are read
// by a thread of the port's own, waiting in ReadFile (5 ms after the last byte
// of a burst, 50 ms at most), and handed to the thread that owns the port,
// where BytesWaiting is called, as QSerialPort's readyRead would be. No I/O
// completion port: Wine 8 does not deliver serial completions to one.

#include <QObject>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/PortLife.h"
#include "serial/SerialPort.h"

namespace corvanta {

// Which Win32 call an error came from: the same code means different things
// at each.
enum class Win32Step : std::uint8_t { Open, Configure, Transfer };

// The one place where Win32 error codes become PortError.
PortError PortErrorFromWin32(Win32Step step, unsigned long error);

// The path CreateFileW takes for device: "COMn" (any case) becomes
// "\\.\COMn", a name already under "\\.\" stays as it is. Empty for any
// other name.
std::wstring Win32DevicePath(const std::string& device);

struct Win32Calls;

class Win32SerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    explicit Win32SerialPort(QObject* parent = nullptr);
    // On calls standing in for the system's (serial/Win32Calls.h), which
    // outlive the port.
    explicit Win32SerialPort(const Win32Calls& calls, QObject* parent = nullptr);
    ~Win32SerialPort() override;

    PortError Probe(const std::string& device) override;
    PortError Open(const std::string& device, const LineSettings& settings) override;
    bool Close() override;
    bool IsOpen() const override;
    void DiscardInput() override;
    void DiscardOutput() override;
    PortError Write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReadAll() override;
    void SetEvents(PortEvents* events) override;
    bool SetRequestToSend(bool on) override;

private:
    void StartReader();
    void StopReader();
    void ReadLoop(std::uint64_t opening);
    void Deliver(std::uint64_t opening);

    const Win32Calls& calls_;
    // In the state every opening sets, so RTS never rises when it is to stay off.
    bool requestToSend_ = true;
    // HANDLE, kept as void* so that <windows.h> stays out of the header.
    void* handle_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    // Open until Close once its failure is reported: the reader has stopped,
    // and nothing keeps the platform busy.
    PortLife life_{*this, *this, PortLife::AfterFailure::StayOpen};

    std::mutex mutex_;
    std::vector<std::uint8_t> received_;   // guarded by mutex_
    bool deliveryQueued_ = false;          // guarded by mutex_
};

}  // namespace corvanta
