#pragma once
// The serial port operations the link relies on, and nothing more. Each
// platform's port layer implements them and maps its own errors to PortError
// in one place.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace corvanta {

enum class Parity : std::uint8_t { None, Odd, Even };
enum class StopBits : std::uint8_t { One, Two };

struct LineSettings {
    std::int32_t baudRate = 115200;
    Parity parity = Parity::None;
    std::uint8_t dataBits = 8;
    StopBits stopBits = StopBits::One;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Why a port could not be had, or broke while open.
enum class PortError : std::uint8_t {
    None,
    NoSuchPort,       // the port number stands for no device
    NoSuchDevice,     // no device node, or no device behind it
    HeldByLockFile,   // another program's live lock file LCK..<name>
    HeldByOddLockFile,  // a lock file that cannot be judged: unreadable, no pid, not a plain file
    HeldByFlock,      // another program's flock on the device
    HeldExclusive,    // another program's exclusive open (TIOCEXCL; Windows' sharing)
    AccessDenied,     // this user may not open the device
    NotSerialPort,    // the device is not a serial line
    SettingsRefused,  // the device refused the line settings
    LineGone,         // an open port broke: adapter pulled, far side closed
    Failed,           // anything else the platform reports
    // A port on the network (a serial server carrying the line over TCP).
    ConnectionRefused,  // the host answered, but nothing listens on the port
    HostNotFound,       // the host name does not resolve
    HostUnreachable,    // no route to the host, or it is down on the local network
    ConnectTimedOut,    // the host did not answer the connection in time
};

// What a port tells its user, on the thread that owns the port.
class PortEvents {
public:
    virtual ~PortEvents() = default;
    // Received bytes wait to be read.
    virtual void BytesWaiting() = 0;
    // The open port broke; reported once per opening, while the port is
    // still open. Where the platform would go on failing, the adapter closes
    // the port once this returns (serial/PortLife.h).
    virtual void PortBroke(PortError error) = 0;
};

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Whether device could be opened now, found out without disturbing it:
    // no settings, flags or buffers of the device change. None when it could.
    virtual PortError Probe(const std::string& device) = 0;
    // Opens device for this program alone, held in the ways other programs
    // look for, with settings applied.
    virtual PortError Open(const std::string& device, const LineSettings& settings) = 0;
    // The end of an opening: None when the port is open, else why it is not.
    using OpenDone = std::function<void(PortError)>;
    // Opens as Open does, without waiting: done gets the result once, at once
    // from a port that opens at once (a serial device), or from the event
    // loop after this returns where the opening takes a while (a connection
    // across a network). A Close before the end abandons the opening: done
    // is not called then.
    virtual void StartOpen(const std::string& device, const LineSettings& settings, OpenDone done)
    {
        done(Open(device, settings));
    }
    // False when the platform could not release the port.
    virtual bool Close() = 0;
    virtual bool IsOpen() const = 0;
    // Drops received bytes not yet read.
    virtual void DiscardInput() = 0;
    // Drops bytes queued but not yet sent.
    virtual void DiscardOutput() = 0;
    // Queues every byte unchanged and returns without waiting.
    virtual PortError Write(std::span<const std::uint8_t> bytes) = 0;
    // Every byte received and not yet read, in order of arrival.
    virtual std::vector<std::uint8_t> ReadAll() = 0;
    // nullptr detaches.
    virtual void SetEvents(PortEvents* events) = 0;
    // Raises or drops RTS, which some RS-485 adapters switch their direction
    // by: now when open, and from the start of every later opening (where
    // the platform lets an opening leave it alone; elsewhere right after).
    // False where the port has no such line (a network port, a
    // pseudo-terminal) or the platform refused.
    virtual bool SetRequestToSend(bool on)
    {
        static_cast<void>(on);
        return false;
    }
};

}  // namespace corvanta
