#pragma once
// The serial port operations the link relies on, and nothing more.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/Controls.h"

namespace corvanta {

inline constexpr std::string_view kLineSettings = "115200,n,8,1";

class SerialPort {
public:
    virtual ~SerialPort() = default;

    // Chooses port n for the next opening; false when the platform cannot serve n.
    virtual bool SelectPort(std::int16_t number) = 0;
    // Whether the selected port could be opened now, found out without
    // opening it the way an opening does: no settings, flags or buffers of
    // the device change. False when it is absent or held by another program.
    virtual bool IsAvailable() = 0;
    // Takes effect at the next opening.
    virtual bool SetSettings(std::string_view settings) = 0;
    // Opens the selected port for this program alone, held in the ways other
    // programs look for; fails when it is absent or another program holds it.
    virtual bool Open() = 0;
    virtual bool Close() = 0;
    virtual bool IsOpen() const = 0;
    // Drops received bytes not yet read.
    virtual void DiscardInput() = 0;
    // Drops bytes queued but not yet sent.
    virtual void DiscardOutput() = 0;
    // Queues every byte unchanged and returns without waiting; false when the port failed.
    virtual bool Write(std::span<const std::uint8_t> bytes) = 0;
    // Every byte received and not yet read, in order of arrival.
    virtual std::vector<std::uint8_t> ReadAll() = 0;

    // onReceived runs on the UI thread whenever bytes wait to be read; onFailed
    // runs once when an open port breaks (adapter pulled, far side gone).
    virtual void SetHandlers(Handler onReceived, Handler onFailed) = 0;
};

}  // namespace corvanta
