#pragma once
// What every port adapter's life has in common: its openings counted, so
// that news queued for an earlier opening is dropped; the failure of an open
// port reported once per opening, on the thread that owns the port once its
// event loop is back; and then, where the adapter asks for it, the port
// closed.

#include <QObject>

#include <cstdint>

#include "serial/SerialPort.h"

namespace corvanta {

class PortLife {
public:
    // What becomes of a port once its failure has been reported.
    enum class AfterFailure : std::uint8_t { Close, StayOpen };

    // owner: the adapter's object, on whose thread the reports run; port: the
    // adapter itself. Both outlive the life, which is the adapter's member.
    PortLife(QObject& owner, SerialPort& port, AfterFailure afterFailure);
    PortLife(const PortLife&) = delete;
    PortLife& operator=(const PortLife&) = delete;

    void SetEvents(PortEvents* events) { events_ = events; }
    // Received bytes wait to be read.
    void BytesWaiting() const;

    // While one lives, the errors the platform raises are the opening's
    // result, not a failure.
    class Opening {
    public:
        explicit Opening(PortLife& life) : life_(life) { life_.opening_ = true; }
        ~Opening() { life_.opening_ = false; }
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;

    private:
        PortLife& life_;
    };

    // The port opened, or closed: news of the opening before no longer counts.
    void Opened();
    void Closed();
    // The current opening, for news that comes through another thread.
    std::uint64_t opening() const { return openings_; }
    bool IsCurrent(std::uint64_t opening) const { return opening == openings_; }
    // The current opening's failure has been reported, or is on its way.
    bool failed() const { return failed_; }

    // On the owner's thread: the open port failed, in the current opening or
    // in `opening`. The first failure of an opening is reported once the
    // event loop is back, since platforms raise their errors inside their own
    // read and write paths, where closing the port is unsafe. Any other
    // failure, one of an earlier opening, one raised while opening and one
    // of a closed port are dropped.
    void Fail(PortError reason);
    void Fail(std::uint64_t opening, PortError reason);

private:
    void Report(std::uint64_t opening, PortError reason);

    QObject& owner_;
    SerialPort& port_;
    AfterFailure afterFailure_;
    PortEvents* events_ = nullptr;
    std::uint64_t openings_ = 0;
    bool opening_ = false;
    bool failed_ = false;
};

}  // namespace corvanta
