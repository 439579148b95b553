#include "tools/encoder-sim/RequestFramer.h"

#include "protocol/Frame.h"

namespace corvanta::sim {
namespace {

// Length of the request starting at `at`: 0 while too few bytes are there to
// tell, nullopt when the function is not one whose length is known or the
// byte count is impossible.
std::optional<std::size_t> KnownLength(std::span<const std::uint8_t> bytes, std::size_t at)
{
    if (bytes.size() <= at + kRtuAddressSize) {
        return 0;
    }
    const std::optional<std::size_t> pdu = RequestPduSize(bytes.subspan(at + kRtuAddressSize));
    if (!pdu) {
        return std::nullopt;
    }
    return *pdu == 0 ? 0 : *pdu + kRtuOverhead;
}

bool ValidFrameAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t length)
{
    return length > 0 && bytes.size() >= at + length &&
           IsFrameAccepted(bytes.subspan(at, length), static_cast<std::int16_t>(length));
}

}  // namespace

void RequestFramer::Push(std::span<const std::uint8_t> bytes, std::int64_t nowMs)
{
    Tick(nowMs);
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    lastByteMs_ = nowMs;
    Cut();
}

void RequestFramer::Tick(std::int64_t nowMs)
{
    if (pending_.empty() || nowMs - lastByteMs_ < gapMs_) {
        return;
    }
    // Only a frame of a function without a known length can end by silence;
    // it goes to the handler, which answers it with an exception.
    if (!KnownLength(pending_, 0).has_value() && ValidFrameAt(pending_, 0, pending_.size())) {
        ready_.push_back({true, std::move(pending_)});
        pending_.clear();
        return;
    }
    Discard(pending_.size());
}

std::optional<std::int64_t> RequestFramer::Deadline() const
{
    if (pending_.empty()) {
        return std::nullopt;
    }
    return lastByteMs_ + gapMs_;
}

std::optional<RequestFramer::Piece> RequestFramer::Next()
{
    if (ready_.empty()) {
        return std::nullopt;
    }
    Piece piece = std::move(ready_.front());
    ready_.pop_front();
    return piece;
}

void RequestFramer::Cut()
{
    while (!pending_.empty()) {
        const std::optional<std::size_t> length = KnownLength(pending_, 0);
        if (length == 0u) {
            return;  // wait for more bytes
        }
        if (length.has_value()) {
            if (pending_.size() < *length) {
                return;
            }
            if (ValidFrameAt(pending_, 0, *length)) {
                ready_.push_back({true, {pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(*length)}});
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(*length));
            } else {
                Discard(1);  // garbage: slide one byte and look again
            }
            continue;
        }
        // Unknown function or impossible count: garbage, unless it is a frame
        // that only silence can end. A valid known request further on means
        // the bytes before it are garbage.
        std::size_t resync = 0;
        for (std::size_t at = 1; at + 2 <= pending_.size() && resync == 0; ++at) {
            const std::optional<std::size_t> later = KnownLength(pending_, at);
            if (later.has_value() && ValidFrameAt(pending_, at, *later)) {
                resync = at;
            }
        }
        if (resync == 0 && pending_.size() <= kMaxRtuFrameSize) {
            return;
        }
        Discard(resync == 0 ? 1 : resync);
    }
}

void RequestFramer::Discard(std::size_t count)
{
    const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
    // Consecutive garbage makes one piece, so a log shows it on one line.
    if (ready_.empty() || ready_.back().isRequest) {
        ready_.push_back({false, {}});
    }
    ready_.back().bytes.insert(ready_.back().bytes.end(), pending_.begin(), end);
    pending_.erase(pending_.begin(), end);
}

}  // namespace corvanta::sim
