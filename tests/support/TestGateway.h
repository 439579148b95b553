#pragma once
// A Modbus TCP gateway of the tests' own (Debian packages none that works):
// Modbus TCP on 127.0.0.1 on its network side, RTU on a serial line on the
// other (a simulated unit's pseudo-terminal), as a protocol-converting
// gateway works. It takes one request at a time, from every connection in
// turn (what else is sent waits in its queue meanwhile), sends it to its
// unit id as an RTU frame, waits for the unit's answer with its own wait and
// retries, pauses on the line, and passes back the unit's answer, or its own
// exception 0x0B when none came. Unit id 0 is a broadcast: sent, and never
// answered. Each fault has a name and one place.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

struct GatewayOptions {
    // For the unit's answer to be whole, on each try.
    std::chrono::milliseconds wait{50};
    // Tries after the first.
    int retries = 1;
    // Silence on the line after each request.
    std::chrono::milliseconds pause{5};
};

enum class GatewayFault : std::uint8_t {
    None,
    // No path to the line: every request gets exception 0x0A, the line untouched.
    PathUnavailable,
    // Before each answer, a refusal (exception 4) under another transaction id.
    WrongTransaction,
    // The start of the next answer goes out, then the connection closes.
    DropMidAnswer,
};

class TestGateway {
public:
    // line: the serial device of its RTU side, opened raw at 115200 8N1.
    explicit TestGateway(const std::string& line, GatewayOptions options = {});
    ~TestGateway();
    TestGateway(const TestGateway&) = delete;
    TestGateway& operator=(const TestGateway&) = delete;

    // Where it listens on 127.0.0.1; 0 when it could not listen or open its line.
    std::uint16_t port() const { return port_; }
    // "modbus-tcp://127.0.0.1:PORT"
    std::string address() const;

    // From the next request on.
    void SetFault(GatewayFault fault);
    // The unit id of every request taken from the network, in order.
    std::vector<int> UnitIds() const;
    // RTU frames sent on the line, retries among them.
    int FramesOnLine() const;

private:
    struct Request {
        int client;
        std::vector<std::uint8_t> frame;
    };

    void Run();
    // False when the gateway is stopped meanwhile.
    bool Handle(const Request& request);
    // The unit's answer to rtu, or nothing within the wait; stopped: woken to stop.
    std::vector<std::uint8_t> Transact(const std::vector<std::uint8_t>& rtu, bool& stopped);
    bool Pause(std::chrono::milliseconds span);
    void Reply(int client, const std::vector<std::uint8_t>& bytes);
    void Drop(int client);

    const GatewayOptions options_;
    int listener_ = -1;
    int line_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::uint16_t port_ = 0;
    // The loop's own: each connection's bytes not yet taken as a request.
    std::map<int, std::vector<std::uint8_t>> clients_;

    mutable std::mutex mutex_;  // guards what follows
    GatewayFault fault_ = GatewayFault::None;
    std::vector<int> unitIds_;
    int framesOnLine_ = 0;

    std::thread thread_;
};

}  // namespace corvanta::testing
