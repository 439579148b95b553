#pragma once
// A tap on the line between the tool and the simulated encoder, for noise
// that no device fault makes: the tool gets a pseudo-terminal of its own,
// relayed byte for byte on a thread to the encoder's line, and bursts of
// bytes can be put on the wire towards the tool at any moment. When the
// encoder's line hangs up, the tap hangs up the tool's side too, so a drop
// reaches the tool as it would without the tap.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

class LineTap {
public:
    LineTap();
    ~LineTap();
    LineTap(const LineTap&) = delete;
    LineTap& operator=(const LineTap&) = delete;

    // (Re)connects to the encoder's line at linePath with a fresh
    // pseudo-terminal for the tool, and returns the path the tool opens.
    // Throws std::system_error.
    std::string Connect(const std::string& linePath);

    // Writes the bytes towards the tool as one burst; any thread.
    void Inject(std::span<const std::uint8_t> bytes);

    // Every byte the tool sends comes back to it first, as on an RS-485
    // adapter without echo suppression.
    void SetEcho(bool on) { echo_ = on; }

    std::string path() const;
    bool connected() const { return connected_; }
    std::uint64_t bytesInjected() const { return injected_; }

private:
    void Run();
    void Stop();
    void Disconnect();  // closes both sides: the tool sees a hang-up
    void Wake();

    mutable std::mutex mutex_;  // guards pending_ and path_
    std::deque<std::vector<std::uint8_t>> pending_;
    std::string path_;

    // Owned by the thread while it runs.
    int toolMaster_ = -1;
    int toolSlave_ = -1;  // held so the tool may close and reopen without a hang-up
    int line_ = -1;

    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> echo_{false};
    std::atomic<std::uint64_t> injected_{0};
    std::thread thread_;
};

}  // namespace corvanta::testing
