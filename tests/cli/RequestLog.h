#pragma once
// What a simulated unit was asked: the function of every request it saw.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "tools/encoder-sim/SimulatedLine.h"

namespace corvanta::testing {

class RequestLog {
public:
    // Before the line starts; the log is written on the line's thread.
    void Attach(sim::SimulatedLine& line)
    {
        line.SetTrafficLog([this](sim::Traffic traffic, std::span<const std::uint8_t> bytes) {
            if (traffic == sim::Traffic::Request && bytes.size() > 1) {
                const std::lock_guard lock(mutex_);
                functions_.push_back(bytes[1]);
            }
        });
    }

    int Requests() const
    {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(functions_.size());
    }

    int Writes() const
    {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(functions_.begin(), functions_.end(), 16));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> functions_;
};

}  // namespace corvanta::testing
