/*
 * Reports a port failure at most once per opening, in two steps: Fail checks and queues it, then
 * Report checks the opening again before telling the events and, if so configured, closing the
 * port.
 */
#include "serial/PortLife.h"

#include <QMetaObject>

namespace corvanta {

PortLife::PortLife(QObject& owner, SerialPort& port, AfterFailure afterFailure)
    : owner_(owner), port_(port), afterFailure_(afterFailure)
{
}

void PortLife::BytesWaiting() const
{
    if (events_ != nullptr) {
        events_->BytesWaiting();
    }
}

void PortLife::Opened()
{
    ++openings_;
    failed_ = false;
}

void PortLife::Closed()
{
    // Closing also moves the number on, so a report still queued carries an old one.
    ++openings_;
}

void PortLife::Fail(PortError reason)
{
    Fail(openings_, reason);
}

void PortLife::Fail(std::uint64_t opening, PortError reason)
{
    if (opening_ || failed_ || !IsCurrent(opening) || !port_.IsOpen()) {
        return;
    }
    failed_ = true;
    // Queued, so the events never run inside the call that failed.
    QMetaObject::invokeMethod(&owner_, [this, opening, reason] { Report(opening, reason); }, Qt::QueuedConnection);
}

void PortLife::Report(std::uint64_t opening, PortError reason)
{
    if (!IsCurrent(opening) || !port_.IsOpen()) {
        return;
    }
    if (events_ != nullptr) {
        events_->PortBroke(reason);
    }
    // The events may have closed the port, or closed it and opened it again.
    if (afterFailure_ == AfterFailure::Close && IsCurrent(opening) && port_.IsOpen()) {
        port_.Close();
    }
}

}  // namespace corvanta
