#pragma once
// A multi-drop line of pseudo-terminals, as RS-485 is: each byte one member
// writes on its slave reaches every other member's slave, and none comes
// back to its writer. A master, the unit and a listener open one slave each.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Pty.h"

namespace corvanta::testing {

class PtyBus {
public:
    // members: three or more; the bus runs until destroyed.
    explicit PtyBus(std::size_t members);
    ~PtyBus();
    PtyBus(const PtyBus&) = delete;
    PtyBus& operator=(const PtyBus&) = delete;

    const std::string& path(std::size_t member) const { return members_[member]->path(); }
    // Bytes member has put on the line so far.
    std::size_t written(std::size_t member) const;
    // Bytes put on the line by none of the members (noise, a broken frame):
    // every member receives them.
    void Inject(const Bytes& bytes);

private:
    void Run();
    void Forward(std::size_t from, const Bytes& bytes);

    std::vector<std::unique_ptr<Pty>> members_;
    mutable std::mutex mutex_;
    std::vector<std::size_t> written_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace corvanta::testing
