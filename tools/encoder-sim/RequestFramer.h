#pragma once
// Cuts the bytes arriving on the line into request frames, the way a device
// does: by the Modbus length of the two known functions (a read is 8 bytes, a
// write 9 plus its byte count), falling back to silence for anything else.
// Pure: the caller passes the time, so it is tested in virtual time.

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace corvanta::sim {

class RequestFramer {
public:
    struct Piece {
        bool isRequest = false;  // false: bytes thrown away while resynchronising
        std::vector<std::uint8_t> bytes;

        friend bool operator==(const Piece&, const Piece&) = default;
    };

    // Bytes separated by more than gapMs of silence never belong to one frame.
    explicit RequestFramer(std::int64_t gapMs = 5) : gapMs_(gapMs) {}

    // Bytes that arrived at nowMs.
    void Push(std::span<const std::uint8_t> bytes, std::int64_t nowMs);
    // The line has been quiet up to nowMs: an unfinished frame is closed off.
    void Tick(std::int64_t nowMs);
    // When Tick next has work to do, if any bytes are waiting.
    std::optional<std::int64_t> Deadline() const;

    // Requests and discarded bytes, in arrival order.
    std::optional<Piece> Next();

    std::size_t pending() const { return pending_.size(); }

private:
    void Cut();
    void Discard(std::size_t count);

    std::int64_t gapMs_;
    std::vector<std::uint8_t> pending_;
    std::int64_t lastByteMs_ = 0;
    std::deque<Piece> ready_;
};

}  // namespace corvanta::sim
