#pragma once
// The serial link: the port probe, opening and closing, sending, and cutting
// received bytes into frames at 50 ms of silence. It knows nothing of Modbus
// beyond the acceptance rule, and reports what happened to its listener.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "protocol/Frame.h"
#include "serial/PortMapping.h"
#include "serial/SerialPort.h"
#include "serial/Timer.h"

namespace corvanta {

inline constexpr int kReceiveBufferSize = 81;
// The end of a frame: this long without a receive notification.
inline constexpr std::chrono::milliseconds kFrameGap{50};
// The port numbers the probe asks about.
inline constexpr std::int16_t kFirstProbedPort = 1;
inline constexpr std::int16_t kLastProbedPort = 20;

// Why the link dropped what it had gathered.
enum class DropReason : std::uint8_t {
    TooShort,  // fewer bytes than the shortest frame
    BadCrc,    // the CRC does not match
    Overflow,  // more bytes came than ReceiveBuffer holds
    Echo,      // the copy of the request sent last, and nothing else
};

class LinkListener {
public:
    virtual ~LinkListener() = default;
    virtual void PortOpened() = 0;
    // After a closing asked for by ClosePort.
    virtual void PortClosed() = 0;
    // The open port broke; the link has closed it, or given it up when the
    // platform could not release it.
    virtual void PortFailed(PortError error) = 0;
    // An accepted frame; it stands in ReceiveBuffer from index 0.
    virtual void FrameAccepted(std::span<const std::uint8_t> frame) = 0;
    virtual void FrameDropped(DropReason reason, std::span<const std::uint8_t> bytes) = 0;
};

// The RTU silence that ends a frame: 3.5 characters, and 1.75 ms above 19200 baud.
std::chrono::microseconds RtuSilence(const LineSettings& settings);
// How long characters take on the line, rounded up to the microsecond.
std::chrono::microseconds LineTime(const LineSettings& settings, std::size_t characters);

class SerialLink final : public PortEvents {
public:
    // frameTimer: the one-shot end-of-frame timer, kFrameGap long; mapper:
    // which device a port number stands for.
    SerialLink(SerialPort& port, Timer& frameTimer, PortMapper mapper = DefaultDeviceForPort);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void SetListener(LinkListener* listener);

    // The numbers of the ports 1 to 20 that could be opened now, ascending;
    // asked without opening them.
    std::vector<std::int16_t> ProbePorts();
    // The device a port number stands for; empty when none.
    std::string DeviceFor(std::int16_t number) const;

    PortError OpenPort(std::int16_t number, const LineSettings& settings = {});
    PortError OpenDevice(const std::string& device, const LineSettings& settings = {});
    // False when the platform could not release the port; nothing changes then.
    bool ClosePort();
    // Whether the port reports itself open.
    bool IsPortOpen() const;
    // Drops unread input and unsent output, then queues the frame. False when
    // the port failed; the link has then closed it and told the listener.
    // A received frame that begins with a copy of the frame sent last (an
    // RS-485 adapter without echo suppression) loses the copy and is judged
    // on the rest, from the buffer's start.
    bool SendFrame(std::span<const std::uint8_t> frame);

    // The bytes of the frame being received; only the count goes back to 0
    // after a frame, so a shorter frame leaves an older one's tail behind it.
    const std::array<std::uint8_t, kReceiveBufferSize>& ReceiveBuffer() const { return receiveBuffer_; }
    std::int16_t ReceiveCount() const { return receiveCount_; }

    // The port's notifications.
    void BytesWaiting() override;
    void PortBroke(PortError error) override;

private:
    void OnFrameEnd();
    // Takes a leading copy of the frame sent last out of ReceiveBuffer; false
    // when there is none.
    bool RemoveEcho();

    SerialPort& port_;
    Timer& frameTimer_;
    PortMapper mapper_;
    LinkListener* listener_ = nullptr;
    std::array<std::uint8_t, kReceiveBufferSize> receiveBuffer_{};
    std::int16_t receiveCount_ = 0;
    // More bytes came than ReceiveBuffer holds; the whole frame is dropped.
    bool overflowed_ = false;
    // The frame sent last, whose echo a received frame may begin with.
    std::vector<std::uint8_t> lastSent_;
    // The failure path could not release the port; it counts as closed, and
    // further failure notices about the same opening are ignored.
    bool abandoned_ = false;
};

}  // namespace corvanta
